// Which session Quillo believes it runs in, from the variables a session manager sets.

#include "platform/linux/SessionType.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Kind = SessionType::Kind;
using Compositor = SessionType::Compositor;

SessionType sessionOf(const std::map<std::string, std::string>& variables) {
    return SessionType::fromEnvironment([&](const char* name) {
        const auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
    });
}

TEST(SessionType, ReadsTheKindAndCompositorFromTheEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        Kind kind;
        Compositor compositor;
        bool xwayland;
    };
    const Case cases[] = {
        {"X11 alone",
         {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}},
         Kind::x11,
         Compositor::notWayland,
         false},
        {"nothing at all", {}, Kind::none, Compositor::notWayland, false},
        {"GNOME with XWayland",
         {{"WAYLAND_DISPLAY", "wayland-0"},
          {"DISPLAY", ":0"},
          {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         Kind::wayland,
         Compositor::gnome,
         true},
        {"Plasma",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         Kind::wayland,
         Compositor::kde,
         false},
        {"sway by its desktop name",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         Kind::wayland,
         Compositor::wlroots,
         false},
        {"Hyprland, named in another case",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}},
         Kind::wayland,
         Compositor::wlroots,
         false},
        // sway started by hand names no desktop but leaves its socket.
        {"sway by its socket",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}},
         Kind::wayland,
         Compositor::wlroots,
         false},
        {"an unknown compositor",
         {{"WAYLAND_DISPLAY", "wayland-1"}},
         Kind::wayland,
         Compositor::other,
         false},
        // Inherited by a program shown on an X display (ssh -X): the display it can reach decides.
        {"Wayland session type but only an X display",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", "localhost:10.0"}},
         Kind::x11,
         Compositor::notWayland,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionType session = sessionOf(c.variables);
        EXPECT_EQ(session.kind, c.kind);
        EXPECT_EQ(session.compositor, c.compositor);
        EXPECT_EQ(session.xwayland, c.xwayland);
        EXPECT_EQ(session.wayland(), c.kind == Kind::wayland);
    }
}

TEST(SessionType, DescribesItselfForTheLog) {
    EXPECT_EQ(sessionOf({{"DISPLAY", ":0"}}).describe(), "X11");
    EXPECT_EQ(
        sessionOf({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}, {"XDG_CURRENT_DESKTOP", "sway"}})
            .describe(),
        "Wayland (sway, wlroots) with XWayland");
    EXPECT_EQ(sessionOf({{"WAYLAND_DISPLAY", "w"}}).describe(), "Wayland (unknown compositor)");
}

}  // namespace
