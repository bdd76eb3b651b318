#pragma once

// Microphone permission as the sound server grants it: authorised when it accepts a capture
// stream, denied when it (or a sandbox in front of it) refuses one. There is no prompt to
// show; asking means trying again. Main thread.

#include "platform/AudioCapture.h"
#include "platform/MicrophonePermission.h"

#include <QObject>

class MicrophoneAccess : public QObject, public MicrophonePermission {
    Q_OBJECT

public:
    // The backend outlives this object.
    explicit MicrophoneAccess(AudioCaptureBackend& backend, QObject* parent = nullptr);

    // Cheap on every press. Once the server has accepted a capture, answers "authorised"
    // without asking again: the recorder's own start is then the probe, and a refusal there
    // reaches the user as its failure. Any other answer is not kept: while access is denied,
    // every call probes again (one stream opened and closed at once), so the press after the
    // user has fixed access records. A server that cannot be reached refuses nothing: the
    // status is authorised, so that a press reaches the recorder and the user is told what
    // is missing.
    MicrophoneStatus status() override;
    // Probes again; `done` runs on the main thread after the call has returned.
    void request(std::function<void(bool granted)> done) override;

private:
    MicrophoneStatus probe();

    AudioCaptureBackend& backend_;
    bool accepted_ = false;  // the server has accepted a capture stream
};
