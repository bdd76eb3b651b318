#pragma once

// A sound server in memory: its device list, default input and the answers to capture
// requests are set by the test, which then pushes buffers through the open stream as the
// capture thread would.

#include "platform/AudioCapture.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class FakeAudioBackend : public AudioCaptureBackend {
public:
    struct Stream : AudioCaptureStream {
        Stream(FakeAudioBackend& owner, SampleSink sink) : owner(owner) {
            owner.sink_ = std::move(sink);
        }
        ~Stream() override {
            owner.sink_ = nullptr;
            ++owner.closedStreams;
        }
        FakeAudioBackend& owner;
    };

    AudioResult<std::vector<AudioInputDevice>> inputDevices() override {
        if (failure) {
            return *failure;
        }
        return devices;
    }
    AudioResult<std::optional<AudioInputDevice>> defaultInput() override {
        if (failure) {
            return *failure;
        }
        return defaultDevice;
    }
    // Fails like the server: noSuchDevice for a uid it does not list, noActiveInput for the
    // default when it has none.
    AudioResult<std::unique_ptr<AudioCaptureStream>> openCapture(const std::string& uid,
                                                                 SampleSink sink,
                                                                 FailureSink onFailure) override {
        if (beforeOpen) {
            beforeOpen();  // on the recorder's worker thread
        }
        openedUids.push_back(uid);
        if (failure) {
            return *failure;
        }
        if (openFailure) {
            return *openFailure;
        }
        if (uid.empty() && !defaultDevice) {
            return AudioError::noActiveInputFound();
        }
        if (!uid.empty() && std::none_of(devices.begin(), devices.end(),
                                         [&](const AudioInputDevice& d) { return d.uid == uid; })) {
            return AudioError::deviceMissing(uid);
        }
        onFailure_ = std::move(onFailure);
        return std::unique_ptr<AudioCaptureStream>(
            std::make_unique<Stream>(*this, std::move(sink)));
    }

    // Ends the open stream as the server would when it goes away, from the calling thread
    // (the capture thread in real life); false when no stream is open.
    bool breakStream(const AudioError& error) {
        if (!sink_) {
            return false;
        }
        if (onFailure_) {
            onFailure_(error);
        }
        return true;
    }

    // Delivers one buffer as the capture thread would; false when no stream is open.
    bool push(const std::vector<float>& samples) {
        if (!sink_) {
            return false;
        }
        sink_(samples);
        return true;
    }
    bool streamOpen() const { return static_cast<bool>(sink_); }

    std::vector<AudioInputDevice> devices;
    std::optional<AudioInputDevice> defaultDevice =
        AudioInputDevice{0, "builtin-mic", "Встроенный микрофон"};
    std::optional<AudioError> failure;      // every call fails with this
    std::optional<AudioError> openFailure;  // only openCapture fails with this
    std::vector<std::string> openedUids;
    // Runs first in openCapture(): a test holds the stream back with it.
    std::function<void()> beforeOpen;
    int closedStreams = 0;

private:
    SampleSink sink_;
    FailureSink onFailure_;
};
