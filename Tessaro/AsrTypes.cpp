/*
 * Turns the recogniser's error values into user-facing text and serialises a result into a compact
 * JSON string.
 */
#include "Tessaro/AsrTypes.h"

#include <nlohmann/json.hpp>

namespace tessaro {

// Kinds with a fixed sentence ignore `message`. processingFailed, streamingConversionFailed and
// fileAccessFailed put a prefix before it, while unsupportedPlatform and modelRuntime return it
// unchanged.
std::string ASRError::description() const {
    switch (kind) {
        case Kind::processingFailed:
            return "ASR processing failed: " + message;
        case Kind::unsupportedPlatform:
            return message;
        case Kind::streamingConversionFailed:
            return "Streaming audio conversion failed: " + message;
        case Kind::fileAccessFailed:
            return "Failed to access audio file at " + message;
        case Kind::notInitialized:
            return "AsrManager not initialized. Call initialize() first.";
        case Kind::invalidAudioData:
            return "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
        case Kind::modelLoadFailed:
            return "Failed to load Parakeet ONNX models.";
        case Kind::modelCompilationFailed:
            return "Parakeet model loading failed after recovery attempts.";
        case Kind::modelRuntime:
            return message;
        case Kind::cancelled:
            return "The operation was cancelled.";
    }
    // Reached only for a kind value outside the listed enumerators, which falls back to the bare
    // message.
    return message;
}

// The four scalar fields are always written. Dumping with indent -1 gives one line with no breaks,
// and ensure_ascii false keeps non-ASCII text as raw UTF-8 rather than escapes.
std::string toJson(const ASRResult& result) {
    nlohmann::json json = {
        {"text", result.text},
        {"confidence", result.confidence},
        {"duration", result.duration},
        {"processingTime", result.processingTime},
    };
    // Absent timings leave the key out entirely, while an empty vector still writes an empty
    // array.
    if (result.tokenTimings) {
        nlohmann::json timings = nlohmann::json::array();
        for (const TokenTiming& t : *result.tokenTimings) {
            timings.push_back({{"token", t.token},
                               {"tokenId", t.tokenId},
                               {"startTime", t.startTime},
                               {"endTime", t.endTime},
                               {"confidence", t.confidence}});
        }
        json["tokenTimings"] = std::move(timings);
    }
    // Text that is not valid UTF-8 (a broken vocabulary piece) is written with replacement
    // characters rather than failing the whole result.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaro
