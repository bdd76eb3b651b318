#pragma once

// The input devices the settings screen offers, and the lookup of a stored device id.
// Failures of the sound server read as "no devices". Any thread.

#include "platform/AudioCapture.h"

#include <optional>
#include <string>
#include <vector>

class AudioDevices {
public:
    // The backend outlives this object.
    explicit AudioDevices(AudioCaptureBackend& backend) : backend_(backend) {}

    // Every device that can be recorded from, in the server's order.
    std::vector<AudioInputDevice> inputDevices();
    // The server's default input, or none.
    std::optional<AudioInputDevice> defaultInput();
    // The current id of the input device with exactly this uid; none for an empty uid or an
    // unknown one.
    std::optional<std::uint32_t> deviceID(const std::string& uid);

private:
    AudioCaptureBackend& backend_;
};
