#pragma once

// The recogniser's configuration, result and error types, shared by the decoder, the
// recogniser and the chunker.

#include "Common/Result.h"
#include "ModelRuntime/RuntimeError.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

// Token id -> subword piece ("▁" marks the start of a word).
using Vocabulary = std::map<int, std::string>;

// A language hint. The recogniser accepts it and leaves every label as the model chose it.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
};

struct TdtConfig {
    bool includeTokenDuration = true;
    // Symbols allowed on one frame; also the number of attempts of the final flush.
    int maxSymbolsPerStep = 10;
    // Frame advance for each duration index the joint model returns.
    std::vector<int> durationBins = {0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;
    // Tokens after which a window stops decoding.
    int maxTokensPerChunk = 150;
    // Blanks in a row that end the final flush.
    int consecutiveBlankLimit = 5;
};

struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig;
    int encoderHiddenSize = 1024;
    // Chunk workers for long audio; at least 1.
    int parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    int streamingThreshold = 480000;
    bool melChunkContext = true;
    bool dualDecodeArbitration = false;

    static ASRConfig defaultConfig() { return {}; }
};

struct TokenTiming {
    std::string token;
    int tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
};

struct ASRResult {
    // The decoded text as token-to-text produced it.
    std::string text;
    float confidence = 0;
    // Seconds of input audio.
    double duration = 0;
    // Seconds from the start of the work to the result.
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;

    float rtfx() const {
        return processingTime > 0 ? static_cast<float>(duration / processingTime) : 0.0f;
    }
};

// The result as a JSON object under its field names ("text", "confidence", "duration",
// "processingTime", "tokenTimings"); absent optional fields are left out.
std::string toJson(const ASRResult& result);

struct ASRError {
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
        // A model prediction failed; the runtime's own words travel unchanged.
        modelRuntime,
        // The calling task was cancelled.
        cancelled,
    };

    Kind kind = Kind::processingFailed;
    std::string message;

    static ASRError processingFailed(std::string message) {
        return {Kind::processingFailed, std::move(message)};
    }
    static ASRError notInitialized() { return {Kind::notInitialized, {}}; }
    static ASRError invalidAudioData() { return {Kind::invalidAudioData, {}}; }
    static ASRError modelRuntime(const modelruntime::RuntimeError& error) {
        return {Kind::modelRuntime, error.description()};
    }
    static ASRError cancelled() { return {Kind::cancelled, {}}; }

    std::string description() const;
};

template <class T>
using ASRResultOr = common::Result<T, ASRError>;

}  // namespace tessaro
