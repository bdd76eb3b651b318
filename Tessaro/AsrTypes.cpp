#include "Tessaro/AsrTypes.h"

namespace tessaro {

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
            return "Failed to load Parakeet CoreML models.";
        case Kind::modelCompilationFailed:
            return "CoreML model compilation failed after recovery attempts.";
        case Kind::modelRuntime:
            return message;
        case Kind::cancelled:
            return "The operation was cancelled.";
    }
    return message;
}

}  // namespace tessaro
