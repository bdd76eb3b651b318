#pragma once

// What a Wayland compositor really offers, asked of the compositor itself: the names of the
// global interfaces its registry announces (zwlr_data_control_manager_v1,
// zwp_virtual_keyboard_manager_v1, zwlr_layer_shell_v1, …). Desktop names in the environment
// can be missing or wrong (a compositor started by hand, a session started without its
// desktop's launcher); the registry cannot be.

#include <optional>
#include <set>
#include <string>

struct WaylandGlobals {
    std::set<std::string> interfaces;

    bool offers(const std::string& interface) const { return interfaces.count(interface) > 0; }
    // The data-control protocol that wl-copy and wl-paste need, in either of its names.
    bool dataControl() const {
        return offers("zwlr_data_control_manager_v1") || offers("ext_data_control_manager_v1");
    }
    // The virtual-keyboard protocol that wtype needs.
    bool virtualKeyboard() const { return offers("zwp_virtual_keyboard_manager_v1"); }

    // Connects to `display` (WAYLAND_DISPLAY when empty), reads the registry once and
    // disconnects; none when no compositor answers. Any thread; blocks for one round trip.
    static std::optional<WaylandGlobals> probe(const std::string& display = {});
};
