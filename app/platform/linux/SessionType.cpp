#include "platform/linux/SessionType.h"

#include <QString>
#include <QStringList>

#include <cstdlib>

namespace {

// Desktop names that the wlroots compositors put in XDG_CURRENT_DESKTOP.
constexpr const char* kWlrootsDesktops[] = {"sway",    "hyprland", "river", "wayfire", "labwc",
                                            "wlroots", "niri",     "cage",  "dwl"};

SessionType::Compositor compositorOf(const std::string& desktop,
                                     const SessionType::Environment& variable) {
    // XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
    const QStringList names =
        QString::fromStdString(desktop).toLower().split(':', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (name == "gnome" || name == "unity" || name == "budgie") {
            return SessionType::Compositor::gnome;
        }
        if (name == "kde") {
            return SessionType::Compositor::kde;
        }
        for (const char* wlroots : kWlrootsDesktops) {
            if (name == wlroots) {
                return SessionType::Compositor::wlroots;
            }
        }
    }
    // A compositor started by hand often sets no desktop name, but leaves its own socket.
    if (!variable("SWAYSOCK").empty() || !variable("HYPRLAND_INSTANCE_SIGNATURE").empty()) {
        return SessionType::Compositor::wlroots;
    }
    return SessionType::Compositor::other;
}

}  // namespace

SessionType SessionType::fromEnvironment(const Environment& variable) {
    SessionType session;
    session.desktop = variable("XDG_CURRENT_DESKTOP");
    const std::string type = variable("XDG_SESSION_TYPE");
    const bool waylandDisplay = !variable("WAYLAND_DISPLAY").empty();
    const bool xDisplay = !variable("DISPLAY").empty();
    // The socket decides: a session type of "wayland" inherited by a program started on an X
    // display (ssh -X, a nested X server) has no compositor to talk to.
    if (waylandDisplay) {
        session.kind = Kind::wayland;
        session.compositor = compositorOf(session.desktop, variable);
        session.xwayland = xDisplay;
    } else if (xDisplay) {
        session.kind = Kind::x11;
    } else if (type == "wayland") {
        session.kind = Kind::wayland;
        session.compositor = compositorOf(session.desktop, variable);
    } else if (type == "x11") {
        session.kind = Kind::x11;
    }
    return session;
}

std::string SessionType::describe() const {
    switch (kind) {
        case Kind::x11:
            return "X11";
        case Kind::none:
            return "no graphical session";
        case Kind::wayland:
            break;
    }
    std::string family;
    switch (compositor) {
        case Compositor::wlroots:
            family = "wlroots";
            break;
        case Compositor::gnome:
            family = "GNOME";
            break;
        case Compositor::kde:
            family = "KDE";
            break;
        case Compositor::other:
        case Compositor::notWayland:
            family = "unknown compositor";
            break;
    }
    std::string text =
        "Wayland (" + (desktop.empty() ? std::string() : desktop + ", ") + family + ")";
    return xwayland ? text + " with XWayland" : text;
}

bool SessionType::offersDataControl() const {
    if (globals) {
        return globals->dataControl();
    }
    return compositor != Compositor::gnome;
}

bool SessionType::offersVirtualKeyboard() const {
    if (globals) {
        return globals->virtualKeyboard();
    }
    return compositor != Compositor::gnome && compositor != Compositor::kde;
}

bool SessionType::panelsNeedXWayland() const {
    return wayland() && xwayland && globals && !globals->offers("zwlr_layer_shell_v1");
}

SessionType currentSession() {
    SessionType session = SessionType::fromEnvironment([](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    });
    if (session.wayland()) {
        // The registry is read once: the protocols a compositor offers do not come and go.
        static const std::optional<WaylandGlobals> globals = WaylandGlobals::probe();
        session.globals = globals;
    }
    return session;
}
