#pragma once

// Which graphical session Quillo runs in, read from the environment the session manager set.
// Every choice of a backend by session (key posting, clipboard, global keys, frontmost
// application) asks this one function, so that they never disagree.

#include <functional>
#include <string>

struct SessionType {
    enum class Kind { x11, wayland, none };
    // The Wayland compositor family, which decides how keys can be posted: wlroots compositors
    // offer the virtual-keyboard and data-control protocols, GNOME and KDE the RemoteDesktop
    // portal instead.
    enum class Compositor { notWayland, wlroots, gnome, kde, other };

    Kind kind = Kind::none;
    Compositor compositor = Compositor::notWayland;
    // An X display is also reachable (XWayland beside Wayland): X11 windows can still be
    // reached through it.
    bool xwayland = false;
    // XDG_CURRENT_DESKTOP as given, for the log.
    std::string desktop;

    bool wayland() const { return kind == Kind::wayland; }

    // "X11", "Wayland (sway, wlroots) with XWayland", … for the log.
    std::string describe() const;

    using Environment = std::function<std::string(const char* name)>;
    // Decides from the given variables (an unset one reads as empty).
    static SessionType fromEnvironment(const Environment& variable);
};

// The session of this process, from its environment. Any thread.
SessionType currentSession();
