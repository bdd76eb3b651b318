#pragma once

// The Whisper engine's value types: model sizes, compute units, decoding options and
// results, timings, and the language table.

#include "ModelRuntime/Model.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonabel {

using modelruntime::ComputeUnits;

enum class ModelVariant {
    tiny,
    tinyEn,
    base,
    baseEn,
    small,
    smallEn,
    medium,
    mediumEn,
    large,
    largev2,
    largev3
};

// "tiny", "tiny.en", ..., "large-v3".
std::string_view describe(ModelVariant variant);
bool isMultilingual(ModelVariant variant);

// Compute units per model. The defaults put the encoder and decoder on the accelerator.
struct ModelComputeOptions {
    ComputeUnits audioEncoderCompute = ComputeUnits::cpuAndAccelerator;
    ComputeUnits textDecoderCompute = ComputeUnits::cpuAndAccelerator;
};

namespace Constants {
// The Whisper language list: (name, code) in the published order; "<|" + code + "|>" is
// the language's token.
const std::vector<std::pair<std::string, std::string>>& languages();
inline constexpr int maxTokenContext = 224;
inline constexpr int defaultWindowSamples = 480000;
inline constexpr int sampleRate = 16000;
}  // namespace Constants

enum class DecodingTask { transcribe, translate };
enum class ChunkingStrategy { none, vad };

struct DecodingOptions {
    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    std::optional<std::string> language;
    float temperature = 0;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = Constants::maxTokenContext;
    int topK = 5;
    bool usePrefillPrompt = true;
    // Absent: the opposite of usePrefillPrompt.
    std::optional<bool> detectLanguage;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0f;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = true;
    std::vector<int> supressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    int concurrentWorkerCount = 16;
    std::optional<ChunkingStrategy> chunkingStrategy;
    // Seeds the sampler at temperatures above 0; absent = a fresh random seed per window.
    std::optional<std::uint32_t> samplingSeed;

    bool detectsLanguage() const { return detectLanguage.value_or(!usePrefillPrompt); }
    // (start, end) sample ranges of the clips; see the transcription task.
    std::vector<std::pair<int, int>> prepareSeekClips(int contentFrames) const;
};

struct DecodingFallback {
    bool needsFallback = false;
    std::string fallbackReason;

    // None when nothing calls for a fallback or for silence.
    static std::optional<DecodingFallback> make(const DecodingOptions& options,
                                                bool isFirstTokenLogProbTooLow, float noSpeechProb,
                                                float compressionRatio, float avgLogProb);
};

struct DecodingResult {
    std::string language = "en";
    std::map<std::string, float> languageProbs;
    std::vector<int> tokens;
    std::vector<std::map<int, float>> tokenLogProbs;
    std::string text;
    float avgLogProb = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    std::optional<DecodingFallback> fallback;
};

struct TranscriptionSegment {
    int id = 0;
    int seek = 0;
    float start = 0;
    float end = 0;
    std::string text;
    std::vector<int> tokens;
    std::vector<std::map<int, float>> tokenLogProbs;
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
};

struct TranscriptionTimings {
    double pipelineStart = std::numeric_limits<double>::max();
    double firstTokenTime = std::numeric_limits<double>::max();
    double inputAudioSeconds = 0.001;
    double modelLoading = 0;
    double prewarmLoadTime = 0;
    double encoderLoadTime = 0;
    double decoderLoadTime = 0;
    double encoderSpecializationTime = 0;
    double decoderSpecializationTime = 0;
    double tokenizerLoadTime = 0;
    double audioLoading = 0;
    double audioProcessing = 0;
    double logmels = 0;
    double encoding = 0;
    double prefill = 0;
    double decodingInit = 0;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingFallback = 0;
    double decodingWindowing = 0;
    double decodingKvCaching = 0;
    double decodingWordTimestamps = 0;
    double decodingNonPrediction = 0;
    double totalAudioProcessingRuns = 0;
    double totalLogmelRuns = 0;
    double totalEncodingRuns = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;
    double totalTimestampAlignmentRuns = 0;
    double totalDecodingFallbacks = 0;
    double totalDecodingWindows = 0;
    double fullPipeline = 0;
};

struct TranscriptionResult {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::string language = "en";
    TranscriptionTimings timings;
    std::optional<float> seekTime;
};

// Seconds on a steady clock, for the timings.
double nowSeconds();

}  // namespace sonabel
