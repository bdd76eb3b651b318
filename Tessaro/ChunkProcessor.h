#pragma once

// Long audio: overlapping chunks of one window each, recognised on up to
// `parallelChunkConcurrency` recognisers at once (the calling one plus clones sharing its
// models), and their token streams merged at the seams.

#include "Tessaro/AsrTypes.h"

#include <chrono>
#include <cstddef>
#include <functional>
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

class ChunkProcessor {
public:
    struct Chunk {
        std::size_t start = 0;    // first sample of the chunk's own audio
        std::size_t end = 0;      // one past its last sample
        std::size_t context = 0;  // samples read before `start` for the encoder's context
        bool isLast = false;
    };

    ChunkProcessor(const std::vector<float>& samples, double overlapSeconds = 2.0,
                   int melContextSamples = 1280);

    // The chunks of this input under `config`, in order.
    std::vector<Chunk> plan(const ASRConfig& config) const;

    // Recognises every chunk and merges them. `progress` gets the fraction of the audio
    // handed to workers as each chunk but the last starts (any thread).
    ASRResultOr<ASRResult> process(AsrManager& manager,
                                   std::chrono::steady_clock::time_point startTime,
                                   const std::function<void(double)>& progress,
                                   std::optional<Language> language, std::stop_token stop) const;

    // Joins two token streams whose ends overlap in time, keeping one copy of what both hold.
    static std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken>& left,
                                               const std::vector<ChunkToken>& right,
                                               double overlapSeconds);

private:
    const std::vector<float>& samples_;
    double overlapSeconds_;
    int melContextSamples_;
};

}  // namespace tessaro
