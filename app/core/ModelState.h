#pragma once

#include <QMetaType>

#include <cstdint>
#include <string>

// Where a model download stands: the fraction of the whole set and, when the engine knows
// them, its bytes, the smoothed speed and the time left. Made from a bare fraction too.
struct DownloadStatus {
    double fraction = 0;  // 0...1
    std::int64_t doneBytes = 0;
    std::int64_t totalBytes = 0;  // 0 when unknown
    double bytesPerSecond = 0;    // 0 until measured
    double secondsLeft = -1;      // -1 when unknown

    DownloadStatus(double fraction = 0) : fraction(fraction) {}  // NOLINT: a bare fraction
    bool operator==(const DownloadStatus&) const = default;
};

// What the user must do about a failed load, beyond its description.
struct ModelFailure {
    enum class Kind {
        other,             // download or load failed: try again
        hubUnreachable,    // detail = the proxy variables in use ("" for none)
        diskFull,          // detail = the folder; bytesNeeded = how much more room it needs
        stalled,           // no byte came for too long, retries included; detail = the file
        checksumMismatch,  // a file differed from the hub's listing twice; detail = the file
    };
    Kind kind = Kind::other;
    std::string detail;
    std::int64_t bytesNeeded = 0;
    bool operator==(const ModelFailure&) const = default;
};

// The model state that both transcribers publish.
struct ModelState {
    enum class Kind { notLoaded, loading, downloading, ready, error };

    Kind kind = Kind::notLoaded;
    double progress = 0;      // downloading: fraction 0...1
    std::string message;      // error: the failure's description
    DownloadStatus download;  // downloading: the rest of the progress
    ModelFailure failure;     // error: what kind of failure

    static ModelState notLoaded() { return {}; }
    static ModelState loading() { return {Kind::loading, 0, {}, {}, {}}; }
    static ModelState downloading(DownloadStatus status) {
        return {Kind::downloading, status.fraction, {}, status, {}};
    }
    static ModelState ready() { return {Kind::ready, 0, {}, {}, {}}; }
    static ModelState error(std::string message, ModelFailure failure = {}) {
        return {Kind::error, 0, std::move(message), {}, std::move(failure)};
    }

    // Equal when the cases are equal and so are their payloads.
    bool operator==(const ModelState& other) const {
        if (kind != other.kind) {
            return false;
        }
        switch (kind) {
            case Kind::downloading:
                return progress == other.progress && download == other.download;
            case Kind::error:
                return message == other.message && failure == other.failure;
            default:
                return true;
        }
    }
};

// "notLoaded", "loading", "downloading(0.42)", "ready", "error(text)".
std::string describe(const ModelState& state);

Q_DECLARE_METATYPE(ModelState)
