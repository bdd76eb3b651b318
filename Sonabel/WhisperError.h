#pragma once

// Every failure of the Whisper engine, with the text the application shows. Errors of the
// model runtime and of the model-hub client travel in it with their own description.

#include "Common/Result.h"
#include "ModelHub/DownloadError.h"

#include <optional>
#include <string>
#include <string_view>

namespace sonabel {

struct WhisperError {
    enum class Kind {
        tokenizerUnavailable,
        modelsUnavailable,
        prefillFailed,
        audioProcessingFailed,
        decodingLogitsFailed,
        segmentingFailed,
        loadAudioFailed,
        prepareDecoderInputsFailed,
        transcriptionFailed,
        decodingFailed,
        microphoneUnavailable,
        initializationError,
        // Passed on from below: the runtime refused a model or a prediction, the model hub
        // failed, or the caller cancelled.
        runtime,
        download,
        cancelled,
    };

    Kind kind = Kind::initializationError;
    std::string message;
    // The model hub client's own error, when the failure came from it (also when another
    // error wraps its text): what kind of failure it is travels as a value.
    std::optional<modelhub::DownloadError> hubError = std::nullopt;

    static WhisperError make(Kind kind, std::string message) {
        return {kind, std::move(message), std::nullopt};
    }
    // `kind` and `message`, keeping the hub client's error that `cause` carries.
    static WhisperError wrapping(Kind kind, std::string message, const WhisperError& cause) {
        return {kind, std::move(message), cause.hubError};
    }
    static WhisperError cancellation() {
        return {Kind::cancelled, "The operation was cancelled.", std::nullopt};
    }

    // The message; also written to the engine log at level error, as asking for it is how
    // a caller reports it.
    const std::string& description() const;
};

// "modelsUnavailable", ...
std::string_view kindName(WhisperError::Kind kind);

template <class T>
using WhisperResult = common::Result<T, WhisperError>;

}  // namespace sonabel
