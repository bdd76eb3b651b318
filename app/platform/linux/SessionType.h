#pragma once

// Which graphical session Quillo runs in, read from the environment the session manager set.
// Every choice of a backend by session (key posting, clipboard, global keys, frontmost
// application) asks this one function, so that they never disagree.

#include "platform/linux/WaylandGlobals.h"

#include <functional>
#include <optional>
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
    // What the Wayland compositor announced itself, where it was asked and answered: this,
    // not the desktop's name, decides whether the data-control and virtual-keyboard tools can
    // work.
    std::optional<WaylandGlobals> globals = std::nullopt;

    // Whether wl-copy/wl-paste and wtype can work here: the compositor's own word where it was
    // asked, else what its family is known to offer (GNOME offers neither).
    bool offersDataControl() const;
    bool offersVirtualKeyboard() const;
    // Whether Quillo's windows should go through XWayland: a Wayland compositor that places no
    // client's panels (no layer shell, as GNOME's) would put them wherever it likes and may give
    // them the keyboard focus, while an X11 window of XWayland places itself and can refuse
    // the focus. Only where XWayland runs, and only when the compositor was asked.
    bool panelsNeedXWayland() const;

    bool wayland() const { return kind == Kind::wayland; }

    // "X11", "Wayland (sway, wlroots) with XWayland", … for the log.
    std::string describe() const;

    using Environment = std::function<std::string(const char* name)>;
    // Decides from the given variables (an unset one reads as empty).
    static SessionType fromEnvironment(const Environment& variable);
};

// The session of this process, from its environment and, on Wayland, from the compositor's
// registry (asked once per process). Any thread.
SessionType currentSession();
