#pragma once

// System checks whose answers the test sets. Called on SystemStatus's worker while the test
// runs on the main thread, so every answer and count is read and written under one lock.

#include "platform/SystemProbe.h"

#include <mutex>

class FakeSystemProbe : public SystemProbe {
public:
    struct Answers {
        AccessibilityProbe accessibility{
            .busEnabled = false, .toolkitSetting = std::nullopt, .failure = {}};
        // What enableAccessibility() answers; on success the bus reads as on from then on.
        std::optional<std::string> enableFailure;
        CaptureProbe capture{.accepted = true, .denied = false, .failure = {}};
        SoundServerProbe soundServer{
            .reachable = true, .defaultSource = "Встроенный микрофон", .failure = {}};
        PastePathProbe pastePath{.xtest = true,
                                 .uinputWritable = false,
                                 .keyTool = "/usr/bin/xdotool",
                                 .keyToolName = "xdotool"};
        InputDeviceProbe inputDevices{
            .devices = 3, .readable = 0, .group = "input", .member = false};
    };

    // Changes the answers of every later call.
    template <typename F>
    void set(F change) {
        std::lock_guard lock(mutex_);
        change(answers_);
    }
    int captures() const {
        std::lock_guard lock(mutex_);
        return captures_;
    }
    int enables() const {
        std::lock_guard lock(mutex_);
        return enables_;
    }

    AccessibilityProbe accessibility() override {
        std::lock_guard lock(mutex_);
        return answers_.accessibility;
    }
    std::optional<std::string> enableAccessibility() override {
        std::lock_guard lock(mutex_);
        ++enables_;
        if (!answers_.enableFailure) {
            answers_.accessibility.busEnabled = true;
        }
        return answers_.enableFailure;
    }
    CaptureProbe capture() override {
        std::lock_guard lock(mutex_);
        ++captures_;
        return answers_.capture;
    }
    SoundServerProbe soundServer() override {
        std::lock_guard lock(mutex_);
        return answers_.soundServer;
    }
    PastePathProbe pastePath() override {
        std::lock_guard lock(mutex_);
        return answers_.pastePath;
    }
    InputDeviceProbe inputDevices() override {
        std::lock_guard lock(mutex_);
        return answers_.inputDevices;
    }

private:
    mutable std::mutex mutex_;
    Answers answers_;
    int captures_ = 0;
    int enables_ = 0;
};
