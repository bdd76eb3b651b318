// Which session Quillo believes it runs in, from the variables a session manager sets.

#include "platform/linux/SessionType.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

using Kind = SessionType::Kind;
using Compositor = SessionType::Compositor;

// Feeds fromEnvironment a lookup over the given map instead of the process environment, so each
// case sets exactly the variables it lists. A name that is not in the map reads as an empty
// string, so an unset variable and an empty one look the same here.
SessionType sessionOf(const std::map<std::string, std::string>& variables) {
    return SessionType::fromEnvironment([&](const char* name) {
        const auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
    });
}

// Kind follows the display the program can reach. In these cases xwayland is true only for GNOME,
// where both WAYLAND_DISPLAY and DISPLAY are set; Plasma with only WAYLAND_DISPLAY gets false.
TEST(SessionType, ReadsTheKindAndCompositorFromTheEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        Kind kind;
        Compositor compositor;
        bool xwayland;
    };
    // Compositor::wlroots comes from the desktop name (sway, Hyprland) or, failing that, from a
    // SWAYSOCK variable. A Wayland display with nothing else known gives other, and no Wayland
    // display gives notWayland whatever XDG_SESSION_TYPE claims.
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
        // wayland() must agree with kind in every case, so it is checked against the expected kind
        // rather than against a column of its own.
        EXPECT_EQ(session.wayland(), c.kind == Kind::wayland);
    }
}

// The log text joins the desktop name and compositor family in brackets, and adds "with XWayland"
// when DISPLAY is also set. With no desktop name it falls back to "unknown compositor".
TEST(SessionType, DescribesItselfForTheLog) {
    EXPECT_EQ(sessionOf({{"DISPLAY", ":0"}}).describe(), "X11");
    EXPECT_EQ(
        sessionOf({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}, {"XDG_CURRENT_DESKTOP", "sway"}})
            .describe(),
        "Wayland (sway, wlroots) with XWayland");
    EXPECT_EQ(sessionOf({{"WAYLAND_DISPLAY", "w"}}).describe(), "Wayland (unknown compositor)");
}

// The desktop's name only guesses; what the compositor announces decides. A GNOME session
// started without XDG_CURRENT_DESKTOP once chose wl-copy, whose every write then failed.
TEST(SessionType, TheCompositorsOwnAnswerDecidesWhichToolsCanWork) {
    // announced left empty means no globals were probed, so only the desktop name can decide; a
    // set is what the compositor advertised.
    struct Case {
        const char* name;
        const char* desktop;
        std::optional<std::set<std::string>> announced;
        bool dataControl;
        bool virtualKeyboard;
    };
    // The announced globals override the desktop name: "sway" with only wl_compositor offers
    // neither tool. Data control is accepted under either the zwlr or the ext global name, and the
    // virtual keyboard only under zwp_virtual_keyboard_manager_v1.
    const Case cases[] = {
        {"GNOME, not asked", "GNOME", std::nullopt, false, false},
        {"sway, not asked", "sway", std::nullopt, true, true},
        {"no desktop name, mutter's globals", "",
         std::set<std::string>{"wl_compositor", "wl_seat", "gtk_shell1"}, false, false},
        {"no desktop name, wlroots' globals", "",
         std::set<std::string>{"wl_compositor", "zwlr_data_control_manager_v1",
                               "zwp_virtual_keyboard_manager_v1"},
         true, true},
        {"the newer data-control name", "KDE", std::set<std::string>{"ext_data_control_manager_v1"},
         true, false},
        {"a desktop name that lies", "sway", std::set<std::string>{"wl_compositor"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionType session =
            sessionOf({{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", c.desktop}});
        // Globals are assigned only where the case has them, so the nullopt cases keep whatever
        // sessionOf left unprobed.
        if (c.announced) {
            session.globals = WaylandGlobals{*c.announced};
        }
        EXPECT_EQ(session.offersDataControl(), c.dataControl);
        EXPECT_EQ(session.offersVirtualKeyboard(), c.virtualKeyboard);
    }
}

// panelsNeedXWayland needs three things: probed globals, no layer shell among them, and an X
// display (DISPLAY) to send the panels to.
TEST(SessionType, WindowsGoThroughXWaylandOnlyWhereTheCompositorCannotPlacePanels) {
    SessionType gnome =
        sessionOf({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
    EXPECT_FALSE(gnome.panelsNeedXWayland()) << "not asked: no guess";
    gnome.globals = WaylandGlobals{{"wl_compositor", "gtk_shell1"}};
    EXPECT_TRUE(gnome.panelsNeedXWayland());

    // The same globals as the GNOME session, so the missing DISPLAY is the only difference that
    // turns the answer to false.
    SessionType waylandOnly = sessionOf({{"WAYLAND_DISPLAY", "w"}});
    waylandOnly.globals = gnome.globals;
    EXPECT_FALSE(waylandOnly.panelsNeedXWayland()) << "no XWayland to go through";

    SessionType kde =
        sessionOf({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}, {"XDG_CURRENT_DESKTOP", "KDE"}});
    kde.globals = WaylandGlobals{{"wl_compositor", "zwlr_layer_shell_v1"}};
    EXPECT_FALSE(kde.panelsNeedXWayland()) << "layer shell places the panels natively";
}

// A socket name that nothing listens on must give nullopt, not an empty set of globals.
TEST(SessionType, NoCompositorAnswersAProbeOfAMissingSocket) {
    EXPECT_FALSE(WaylandGlobals::probe("quillo-test-no-such-socket").has_value());
}

}  // namespace
