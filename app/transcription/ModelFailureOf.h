#pragma once

// The failure kind of an engine's load error, for the loading panel's next step. The engines
// pass the hub client's errors on as their descriptions; the two that ask something specific
// of the user (no connection, no room) are recognised in them.

#include "ModelHub/DownloadError.h"
#include "core/ModelState.h"

#include <string>

inline ModelFailure modelFailureOf(const std::string& description) {
    const auto error = modelhub::DownloadError::findIn(description);
    if (!error) {
        return {};
    }
    if (error->kind == modelhub::DownloadError::Kind::diskFull) {
        return {ModelFailure::Kind::diskFull, error->path, error->bytes};
    }
    return {ModelFailure::Kind::hubUnreachable, error->snippet, 0};
}
