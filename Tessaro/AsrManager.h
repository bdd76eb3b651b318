#pragma once

// The Parakeet recogniser: 16 kHz mono samples -> text, per-token timings and a confidence.
//
// Up to 240000 samples (15 s) are recognised in one pass at their own length (the models take
// any length, so a short dictation costs only its own encoder work); longer audio goes
// through ChunkProcessor, whose chunks are encoded at their own length too. One
// operation runs at a time per recogniser (transcribe, loadModels and cleanup take the same
// lock); the loaded models may be shared with other recognisers. Every call blocks the
// calling thread and honours `stop` before each model prediction and at every decoder step.

#include "ModelRuntime/Model.h"
#include "Tessaro/AsrModels.h"
#include "Tessaro/AsrTypes.h"
#include "Tessaro/ChunkProcessor.h"
#include "Tessaro/TdtDecoder.h"
#include "Tessaro/TdtDecoderState.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

// The chunks of a recording still being captured that were recognised ahead of its end
// (AsrManager::recogniseSettledChunks). Belongs to one recording; not shared between threads.
struct HeldChunks {
    struct Settled {
        ChunkProcessor::Chunk chunk;
        // The chunk's samples, context included, as they were recognised.
        std::vector<float> audio;
        std::vector<ChunkToken> tokens;
    };
    // By index in the chunk plan.
    std::map<std::size_t, Settled> chunks;
    // How many of `chunks` the latest transcribe took as they were.
    std::size_t reused = 0;
};

class AsrManager {
public:
    static constexpr int kWindowSamples = 240000;
    static constexpr int kSamplesPerFrame = 1280;
    static constexpr double kSecondsPerFrame = 0.08;
    static constexpr double kChunkOverlapSeconds = 2.0;

    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(),
                        std::optional<AsrModels> models = std::nullopt);

    // A recogniser with the same config sharing this one's loaded models.
    std::unique_ptr<AsrManager> makeWorkerClone() const;

    ASRResultOr<void> loadModels(AsrModels models);
    bool isAvailable() const;
    // Drops the loaded set.
    void cleanup();

    // Called with 0 when a transcription longer than one window starts, with the fraction
    // of the audio handed to chunk workers as they start, and with 1 when it ends well.
    // Called on the transcribing thread and the chunk threads.
    void setProgressHandler(std::function<void(double)> handler);

    // Recognises `samples`. The single pass reads and updates `decoderState`; the chunked
    // path decodes every chunk from a fresh state and leaves `decoderState` as it was.
    ASRResultOr<ASRResult> transcribe(const std::vector<float>& samples,
                                      TdtDecoderState& decoderState,
                                      std::optional<Language> language = std::nullopt,
                                      std::stop_token stop = {});
    // The same for a recording of which `held` recognised chunks while it was captured: a
    // chunk of the final plan whose samples are the ones `held` recognised is taken as it
    // is, the others are recognised now. The text is the one transcribe gives.
    ASRResultOr<ASRResult> transcribe(const std::vector<float>& samples,
                                      TdtDecoderState& decoderState, HeldChunks& held,
                                      std::optional<Language> language = std::nullopt,
                                      std::stop_token stop = {});

    // For a recording still being captured, of which `samplesSoFar` is the start: recognises
    // into `held` the chunks that no later audio can change (every chunk of the plan but the
    // last, once the input is longer than one window) and that `held` lacks, one after
    // another on the calling thread. Returns how many samples those chunks cover (0 while
    // nothing is settled). Blocks; takes the recogniser's lock.
    ASRResultOr<std::size_t> recogniseSettledChunks(const std::vector<float>& samplesSoFar,
                                                    HeldChunks& held,
                                                    std::optional<Language> language = std::nullopt,
                                                    std::stop_token stop = {});

    // Runs the models once on 1 s of silence, so that the runtime's first-call costs (memory
    // arenas, kernel choice) are paid while the model loads and not by the first dictation.
    ASRResultOr<void> warmUp();

    // "" for no ids; otherwise the pieces joined, "▁" as a space, spaces and tabs trimmed.
    std::string convertTokensToText(const std::vector<int>& ids) const;

    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& ids,
                                                const std::vector<int>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int>& durations) const;
    static float calculateConfidence(std::size_t tokenCount, bool isEmpty,
                                     const std::vector<float>& tokenConfidences);

    // One window of at most 240000 samples, at its own length: preprocessor, encoder,
    // decoder. Does not take the recogniser's lock: for transcribe and the chunk workers,
    // each of which owns its recogniser for the call.
    struct WindowRequest {
        const float* samples = nullptr;
        std::size_t count = 0;
        std::optional<int> originalLength;
        std::optional<int> actualAudioFrames;
        int contextFrameAdjustment = 0;
        bool isLastChunk = true;
        int globalFrameOffset = 0;
        std::optional<Language> language;
    };
    struct WindowResult {
        TdtHypothesis hypothesis;
        // The valid frames as the encoder reported them.
        int encoderSequenceLength = 0;
        // The frames the encoder produced (its output's time axis).
        int encodedFrames = 0;
    };
    ASRResultOr<WindowResult> executeMLInference(const WindowRequest& request,
                                                 TdtDecoderState& decoderState,
                                                 std::stop_token stop) const;

    // Element 0 of the encoder's "encoder_length" as a frame count. Model files come from the
    // hub: a length that is not finite or does not fit an int fails (processingFailed,
    // "Invalid encoder output length") instead of being converted blindly.
    static ASRResultOr<int> encoderSequenceLength(const modelruntime::MultiArray* encoderLength);

    // Builds the result of a decoded token stream (both paths).
    ASRResult makeResult(const std::vector<int>& ids, const std::vector<int>& timestamps,
                         const std::vector<float>& confidences, const std::vector<int>& durations,
                         double durationSeconds, double processingSeconds) const;

    const ASRConfig& config() const { return config_; }
    int decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    const Vocabulary& vocabulary() const { return vocabulary_; }
    // The loaded set, without taking the lock (the chunker reads it inside transcribe).
    const std::optional<AsrModels>& loadedModels() const { return asrModels_; }

private:
    void install(AsrModels models);
    // Takes the lock and reports progress around a long input; `held` may be null.
    ASRResultOr<ASRResult> transcribeReporting(const std::vector<float>& samples,
                                               TdtDecoderState& decoderState,
                                               std::optional<Language> language,
                                               std::stop_token stop, HeldChunks* held);
    ASRResultOr<ASRResult> transcribeWithState(const std::vector<float>& samples,
                                               TdtDecoderState& decoderState,
                                               std::optional<Language> language,
                                               std::stop_token stop, HeldChunks* held);
    void reportProgress(double value) const;

    ASRConfig config_;
    std::optional<AsrModels> asrModels_;
    std::shared_ptr<modelruntime::Model> preprocessorModel_;
    std::shared_ptr<modelruntime::Model> encoderModel_;
    std::shared_ptr<modelruntime::Model> decoderJointModel_;
    Vocabulary vocabulary_;
    std::function<void(double)> progress_;
    mutable std::mutex mutex_;
};

}  // namespace tessaro
