#pragma once

// Long audio: overlapping chunks of one window each, recognised on up to
// `parallelChunkConcurrency` recognisers at once (the calling one plus clones sharing its
// models), and their token streams merged at the seams.

#include "Tessaro/AsrTypes.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessaro {

class AsrManager;

// One decoded token: id, global encoder frame, confidence, duration in frames.
struct ChunkToken {
    int token = 0;
    int timestamp = 0;
    float confidence = 0;
    int duration = 0;
    bool operator==(const ChunkToken&) const = default;
};

// Chunks already recognised, by their index in the plan.
using ChunkTokens = std::map<std::size_t, std::vector<ChunkToken>>;

class ChunkProcessor {
public:
    struct Chunk {
        std::size_t start = 0;    // first sample of the chunk's own audio
        std::size_t end = 0;      // one past its last sample
        std::size_t context = 0;  // samples read before `start` for the encoder's context
        bool isLast = false;
        bool operator==(const Chunk&) const = default;
    };

    ChunkProcessor(const std::vector<float>& samples, double overlapSeconds = 2.0,
                   int melContextSamples = 1280);

    // The chunks of this input under `config`, in order.
    std::vector<Chunk> plan(const ASRConfig& config) const;
    // The chunks of an input of `total` samples. A chunk that is not the last of this plan
    // is the same chunk, at the same index, in the plan of every longer input.
    static std::vector<Chunk> plan(std::size_t total, const ASRConfig& config,
                                   double overlapSeconds, int melContextSamples);

    // Recognises every chunk that `known` does not hold and merges them all. `progress` gets
    // the fraction of the audio handed to workers as each chunk but the last starts (any
    // thread).
    ASRResultOr<ASRResult> process(AsrManager& manager,
                                   std::chrono::steady_clock::time_point startTime,
                                   const std::function<void(double)>& progress,
                                   std::optional<Language> language, std::stop_token stop,
                                   const ChunkTokens& known = {}) const;

    // One chunk of this input on `recogniser`, from a fresh decoder state: its tokens depend
    // on nothing but the chunk's own samples (context included) and whether it is the last.
    ASRResultOr<std::vector<ChunkToken>> recogniseChunk(const AsrManager& recogniser,
                                                        const Chunk& chunk,
                                                        std::optional<Language> language,
                                                        std::stop_token stop) const;

    // Joins two token streams whose ends overlap in time, keeping one copy of what both hold.
    static std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken>& left,
                                               const std::vector<ChunkToken>& right,
                                               double overlapSeconds);

private:
    // Every chunk of the plan: those `known` holds as given, the others recognised on the
    // manager and its clones. The first chunk that fails ends the work with its error.
    ASRResultOr<ChunkTokens> recogniseMissing(AsrManager& manager,
                                              const std::function<void(double)>& progress,
                                              std::optional<Language> language,
                                              std::stop_token stop, const ChunkTokens& known) const;

    const std::vector<float>& samples_;
    double overlapSeconds_;
    int melContextSamples_;
};

}  // namespace tessaro
