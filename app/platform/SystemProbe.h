#pragma once

// What the settings page and onboarding ask of the desktop about Quillo's own needs: the
// accessibility bus, a microphone that really records, the sound server, the tools of the
// paste path and the input devices the key monitor could read. Every call blocks (D-Bus,
// the sound server, the file system, child processes) and is made on a worker thread, one
// call at a time; none is ever made on the main thread.

#include <optional>
#include <string>
#include <vector>

// The accessibility bus (org.a11y.Status): on, off, or unknown when no session bus or no
// accessibility service answers.
struct AccessibilityProbe {
    std::optional<bool> busEnabled;
    // The desktop's own switch (GNOME's toolkit-accessibility); none where the desktop has none.
    std::optional<bool> toolkitSetting;
    // Why busEnabled is unknown, for the user.
    std::string failure;

    bool operator==(const AccessibilityProbe&) const = default;
};

// A short real capture from the default microphone.
struct CaptureProbe {
    bool accepted = false;  // the sound server opened the stream
    bool denied = false;    // refused by the server or a sandbox, not merely absent
    std::string failure;    // why not, in Russian

    bool operator==(const CaptureProbe&) const = default;
};

struct SoundServerProbe {
    bool reachable = false;
    std::string defaultSource;  // the default input's description, empty when none
    std::string failure;        // why not reachable, in Russian

    bool operator==(const SoundServerProbe&) const = default;
};

// What the paste tiers can use to post keys.
struct PastePathProbe {
    bool xtest = false;           // the X server has the XTest extension
    bool uinputWritable = false;  // /dev/uinput may be written
    std::string keyTool;          // the path of xdotool (X11) or wtype (Wayland), empty when absent
    std::string keyToolName;      // "xdotool" or "wtype": the one this session's paste would run

    bool usable() const { return xtest || uinputWritable || !keyTool.empty(); }
    bool operator==(const PastePathProbe&) const = default;
};

// The kernel's input devices, which the key monitor reads where it may.
struct InputDeviceProbe {
    int devices = 0;      // /dev/input/event* present
    int readable = 0;     // of those, readable by this user
    std::string group;    // the group owning them ("input"), empty when none
    bool member = false;  // this user is in that group (perhaps only after a new login)

    bool operator==(const InputDeviceProbe&) const = default;
};

class SystemProbe {
public:
    virtual ~SystemProbe() = default;

    virtual AccessibilityProbe accessibility() = 0;
    // Switches the accessibility bus on, and the desktop's switch where it has one. Empty on
    // success, else why not, in Russian.
    virtual std::optional<std::string> enableAccessibility() = 0;
    virtual CaptureProbe capture() = 0;
    virtual SoundServerProbe soundServer() = 0;
    virtual PastePathProbe pastePath() = 0;
    virtual InputDeviceProbe inputDevices() = 0;
};
