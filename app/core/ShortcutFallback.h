#pragma once

// Whether the hold-to-talk key can work on this desktop, and what Quillo offers when it cannot:
// a desktop shortcut that runs `quillo toggle`. The log says so at start-up; onboarding and
// the settings page show the same advice from advice(). Main thread.

#include "platform/KeyEventMonitors.h"

#include <string>
#include <string_view>

struct ShortcutFallback {
    // True when no source gives Quillo a key pressed in another application: a Wayland session
    // whose only source is X11 (it sees keys only while an X11 window has the focus) or none.
    bool needed = false;

    // Decides from the key source Quillo found and the session type.
    static ShortcutFallback assess(GlobalKeyAccess access, bool waylandSession);

    // The advice shown to the user, in Russian; empty when not needed.
    std::string advice() const;
    // The log line, "Hotkey: …"; empty when not needed.
    std::string logLine() const;
};
