#pragma once

// The system checks on a Linux desktop: the accessibility bus through org.a11y.Status on the
// session bus (and GNOME's toolkit-accessibility key through gsettings where it exists), a
// short capture through the sound server, the XTest extension, /dev/uinput and the key tool
// on PATH, and the permissions of /dev/input. Blocking; see SystemProbe.

#include "platform/AudioCapture.h"
#include "platform/SystemProbe.h"

#include <QString>

#include <chrono>
#include <filesystem>

class LinuxSystemProbe : public SystemProbe {
public:
    struct Options {
        // The session bus to ask; empty: this process's own. Tests give a private bus here.
        QString busAddress;
        // How long the capture test listens for the first samples.
        std::chrono::milliseconds captureListen{300};
        std::filesystem::path inputDir = "/dev/input";
        // Whether the desktop's own accessibility switch (gsettings) is read and written.
        bool desktopSetting = true;
    };

    // `audio` outlives this object and may be called from any thread.
    explicit LinuxSystemProbe(AudioCaptureBackend& audio);
    LinuxSystemProbe(AudioCaptureBackend& audio, Options options);
    ~LinuxSystemProbe() override;

    AccessibilityProbe accessibility() override;
    std::optional<std::string> enableAccessibility() override;
    CaptureProbe capture() override;
    SoundServerProbe soundServer() override;
    PastePathProbe pastePath() override;
    InputDeviceProbe inputDevices() override;

private:
    AudioCaptureBackend& audio_;
    Options options_;
    QString connectionName_;
};
