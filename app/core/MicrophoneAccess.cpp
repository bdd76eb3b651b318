/*
 * Answers microphone permission by asking the backend for a capture stream. Success sets
 * accepted_, which later status() calls trust without probing again. An accessDenied error reports
 * denied, and any other error still reports authorised. request() probes at once but hands the
 * answer to done through a zero-delay timer.
 */
#include "core/MicrophoneAccess.h"

#include "Common/DebugLog.h"

#include <QTimer>

MicrophoneAccess::MicrophoneAccess(AudioCaptureBackend& backend, QObject* parent)
    : QObject(parent), backend_(backend) {}

MicrophoneStatus MicrophoneAccess::probe() {
    auto stream = backend_.openCapture({}, [](std::span<const float>) {});
    if (stream) {
        if (!accepted_) {
            // Logged only on the change to accepted, so repeated presses do not flood the log.
            DebugLog::log("Audio: microphone access granted");
        }
        accepted_ = true;
        return MicrophoneStatus::authorized;
    }
    const AudioError& error = stream.error();
    accepted_ = false;
    if (error.code == AudioError::accessDenied) {
        DebugLog::log("Audio: microphone access denied: " + error.description);
        return MicrophoneStatus::denied;
    }
    // Not an answer about permission.
    return MicrophoneStatus::authorized;
}

MicrophoneStatus MicrophoneAccess::status() {
    if (accepted_) {
        return MicrophoneStatus::authorized;
    }
    return probe();
}

void MicrophoneAccess::request(std::function<void(bool granted)> done) {
    const bool granted = probe() == MicrophoneStatus::authorized;
    QTimer::singleShot(0, this, [done = std::move(done), granted] {
        if (done) {
            done(granted);
        }
    });
}
