#pragma once

// Microphone permission as the sound server grants it: authorised when it accepts a capture
// stream, denied when it (or a sandbox in front of it) refuses one. There is no prompt to
// show; asking means trying again. Main thread.

#include "platform/AudioCapture.h"
#include "platform/MicrophonePermission.h"

#include <QObject>

#include <optional>

class MicrophoneAccess : public QObject, public MicrophonePermission {
    Q_OBJECT

public:
    // The backend outlives this object.
    explicit MicrophoneAccess(AudioCaptureBackend& backend, QObject* parent = nullptr);

    // Probes once, then answers from the remembered result. A server that cannot be reached
    // refuses nothing: the status is authorised, so that a press reaches the recorder and the
    // user is told what is missing.
    MicrophoneStatus status() override;
    // Probes again; `done` runs on the main thread after the call has returned.
    void request(std::function<void(bool granted)> done) override;

private:
    MicrophoneStatus probe();

    AudioCaptureBackend& backend_;
    std::optional<MicrophoneStatus> known_;
};
