#pragma once

#include <functional>

// Whether the application may capture audio. The values are the platform integers the
// start-up log prints.
enum class MicrophoneStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;

    // Current status; cheap enough to call on every key press. Main thread.
    virtual MicrophoneStatus status() = 0;

    // Asks for access. `done` runs later on the main thread with the answer.
    virtual void request(std::function<void(bool granted)> done) = 0;
};
