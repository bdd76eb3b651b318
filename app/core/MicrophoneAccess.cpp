#include "core/MicrophoneAccess.h"

#include "Common/DebugLog.h"

#include <QTimer>

MicrophoneAccess::MicrophoneAccess(AudioCaptureBackend& backend, QObject* parent)
    : QObject(parent), backend_(backend) {}

MicrophoneStatus MicrophoneAccess::probe() {
    auto stream = backend_.openCapture({}, [](std::span<const float>) {});
    if (stream) {
        known_ = MicrophoneStatus::authorized;
        return *known_;
    }
    const AudioError& error = stream.error();
    if (error.code == AudioError::accessDenied) {
        DebugLog::log("Audio: microphone access denied: " + error.description);
        known_ = MicrophoneStatus::denied;
        return *known_;
    }
    // Not an answer about permission; asked again next time.
    known_.reset();
    return MicrophoneStatus::authorized;
}

MicrophoneStatus MicrophoneAccess::status() {
    if (known_) {
        return *known_;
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
