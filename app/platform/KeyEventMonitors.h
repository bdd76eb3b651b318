#pragma once

#include <cstdint>
#include <functional>

// Key symbols are X keysyms (also used by xkbcommon on Wayland).
inline constexpr std::uint32_t kKeysymEscape = 0xff1b;

struct KeyEvent {
    std::uint32_t keysym = 0;
};

// Key-down monitors: a global one sees keys sent to other applications and cannot consume
// them; a local one sees keys sent to this application and may consume them.
class KeyEventMonitors {
public:
    using Token = std::uint64_t;

    virtual ~KeyEventMonitors() = default;

    // Handlers run on the main thread. A token of 0 means the monitor could not be installed.
    virtual Token addGlobalKeyDownMonitor(std::function<void(const KeyEvent&)> handler) = 0;
    // The handler returns true to consume the event.
    virtual Token addLocalKeyDownMonitor(std::function<bool(const KeyEvent&)> handler) = 0;
    virtual void removeMonitor(Token token) = 0;
};
