/*
 * Turns an error kind into its name as text, and writes an error's message to the engine log
 * whenever a caller asks for its description.
 */
#include "Sonabel/WhisperError.h"

#include "CorvaneCore/Logging.h"

namespace sonabel {

// The message is logged on every call, so asking for it twice writes it twice; the returned
// reference is valid only as long as this error lives.
const std::string& WhisperError::description() const {
    corvane::Logging::error(message);
    return message;
}

std::string_view kindName(WhisperError::Kind kind) {
    using K = WhisperError::Kind;
    switch (kind) {
        case K::tokenizerUnavailable:
            return "tokenizerUnavailable";
        case K::modelsUnavailable:
            return "modelsUnavailable";
        case K::prefillFailed:
            return "prefillFailed";
        case K::audioProcessingFailed:
            return "audioProcessingFailed";
        case K::decodingLogitsFailed:
            return "decodingLogitsFailed";
        case K::segmentingFailed:
            return "segmentingFailed";
        case K::loadAudioFailed:
            return "loadAudioFailed";
        case K::prepareDecoderInputsFailed:
            return "prepareDecoderInputsFailed";
        case K::transcriptionFailed:
            return "transcriptionFailed";
        case K::decodingFailed:
            return "decodingFailed";
        case K::microphoneUnavailable:
            return "microphoneUnavailable";
        case K::initializationError:
            return "initializationError";
        case K::runtime:
            return "runtime";
        case K::download:
            return "download";
        case K::cancelled:
            return "cancelled";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer,
    // since each named kind returns inside the switch.
    return "unknown";
}

}  // namespace sonabel
