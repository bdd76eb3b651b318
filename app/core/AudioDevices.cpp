/*
 * Asks the capture backend for its input devices, logging each failure and returning an empty list
 * or none in its place.
 */
#include "core/AudioDevices.h"

#include "Common/DebugLog.h"

std::vector<AudioInputDevice> AudioDevices::inputDevices() {
    auto devices = backend_.inputDevices();
    if (!devices) {
        DebugLog::log("Audio: device list unavailable: " + devices.error().description);
        return {};
    }
    return std::move(*devices);
}

std::optional<AudioInputDevice> AudioDevices::defaultInput() {
    auto device = backend_.defaultInput();
    if (!device) {
        DebugLog::log("Audio: default input unavailable: " + device.error().description);
        return std::nullopt;
    }
    return std::move(*device);
}

// The lookup fetches the whole list anew on each call and compares uids exactly; a failing backend
// makes every uid unknown.
std::optional<std::uint32_t> AudioDevices::deviceID(const std::string& uid) {
    if (uid.empty()) {
        return std::nullopt;
    }
    for (const AudioInputDevice& device : inputDevices()) {
        if (device.uid == uid) {
            return device.deviceID;
        }
    }
    return std::nullopt;
}
