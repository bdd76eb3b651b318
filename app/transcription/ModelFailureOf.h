#pragma once

// What the loading panel asks of the user after a failed load, from the model hub client's
// error that the engine passed on with it (none when the failure did not come from the hub).
// Only the structured kind counts: a description that merely reads like one of these
// failures is another failure.

#include "ModelHub/DownloadError.h"
#include "core/ModelState.h"

#include <optional>

inline ModelFailure modelFailureOf(const std::optional<modelhub::DownloadError>& hubError) {
    if (!hubError) {
        return {};
    }
    using Kind = modelhub::DownloadError::Kind;
    const modelhub::DownloadError& error = hubError->root();
    switch (error.kind) {
        case Kind::hubUnreachable:
            return {ModelFailure::Kind::hubUnreachable, error.snippet, 0};
        case Kind::diskFull:
            return {ModelFailure::Kind::diskFull, error.path, error.bytes};
        case Kind::stalled:
            return {ModelFailure::Kind::stalled, error.path, 0};
        case Kind::checksumMismatch:
            return {ModelFailure::Kind::checksumMismatch, error.path, 0};
        default:
            return {};
    }
}
