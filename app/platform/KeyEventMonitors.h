#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Key symbols are X keysyms (also used by xkbcommon on Wayland).
inline constexpr std::uint32_t kKeysymEscape = 0xff1b;

// Physical keys are Linux input key codes (KEY_* of <linux/input-event-codes.h>): the same
// numbers whether a key was seen through evdev, X11 (X key code − 8) or Wayland.
namespace LinuxKey {
inline constexpr std::uint32_t leftCtrl = 29;
inline constexpr std::uint32_t leftShift = 42;
inline constexpr std::uint32_t rightShift = 54;
inline constexpr std::uint32_t leftAlt = 56;
inline constexpr std::uint32_t capsLock = 58;
inline constexpr std::uint32_t rightCtrl = 97;
inline constexpr std::uint32_t rightAlt = 100;  // also AltGr
inline constexpr std::uint32_t leftMeta = 125;
inline constexpr std::uint32_t rightMeta = 126;
inline constexpr std::uint32_t escape = 1;
inline constexpr std::uint32_t fn = 0x1d0;  // reported by some keyboards through evdev only
// Not a key: the desktop's global shortcut for hold-to-talk fired (its trigger is the user's
// choice in the desktop's settings, so no physical key can be named).
inline constexpr std::uint32_t holdToTalkShortcut = 0x10000;
}  // namespace LinuxKey

// Modifier flags: which modifier keys are held after an event. The bits are those of the
// flags the hotkey log prints, so that the log reads the same on every desktop.
namespace ModifierFlag {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;    // Alt and AltGr
inline constexpr std::uint32_t command = 0x100000;  // Super
inline constexpr std::uint32_t function = 0x800000;
}  // namespace ModifierFlag

// The modifier flag a modifier key holds, or 0 for any other key.
constexpr std::uint32_t modifierFlagOf(std::uint32_t keyCode) {
    switch (keyCode) {
        case LinuxKey::capsLock:
            return ModifierFlag::capsLock;
        case LinuxKey::leftShift:
        case LinuxKey::rightShift:
            return ModifierFlag::shift;
        case LinuxKey::leftCtrl:
        case LinuxKey::rightCtrl:
            return ModifierFlag::control;
        case LinuxKey::leftAlt:
        case LinuxKey::rightAlt:
            return ModifierFlag::option;
        case LinuxKey::leftMeta:
        case LinuxKey::rightMeta:
            return ModifierFlag::command;
        case LinuxKey::fn:
        case LinuxKey::holdToTalkShortcut:
            return ModifierFlag::function;
        default:
            return 0;
    }
}

struct KeyEvent {
    std::uint32_t keysym = 0;
    std::uint32_t keyCode = 0;        // LinuxKey; 0 when the source cannot tell
    bool down = true;                 // pressed (or repeated) rather than released
    bool repeat = false;              // the keyboard's auto-repeat of a held key
    std::uint32_t modifierFlags = 0;  // ModifierFlag bits held after this event
    // Posted by a program (XTest) rather than typed; Quillo's own paste keys are among them.
    bool synthetic = false;
};

// Whether keys typed into other applications can be seen here.
enum class GlobalKeyAccess {
    full,        // every key, whatever window has the focus
    degraded,    // only while a window of this display has the focus (X11 under XWayland)
    unavailable  // none: only keys sent to Quillo's own windows
};

// Key monitors: a global one sees keys sent to other applications and cannot consume them;
// a local one sees keys sent to this application. Key-down monitors see every key pressed
// (and auto-repeated); flags-changed monitors see every press and release of a modifier key
// (Shift, Control, Alt/AltGr, Super, Caps Lock, Fn) and of the desktop's hold-to-talk
// shortcut, but not its repeats.
class KeyEventMonitors {
public:
    using Token = std::uint64_t;

    virtual ~KeyEventMonitors() = default;

    // Handlers run on the main thread. A token of 0 means the monitor could not be installed.
    virtual Token addGlobalKeyDownMonitor(std::function<void(const KeyEvent&)> handler) = 0;
    // The handler returns true to consume the event.
    virtual Token addLocalKeyDownMonitor(std::function<bool(const KeyEvent&)> handler) = 0;
    virtual Token addGlobalModifierMonitor(std::function<void(const KeyEvent&)> handler) {
        (void)handler;
        return 0;
    }
    // Local flags-changed events always pass on to the application.
    virtual Token addLocalModifierMonitor(std::function<void(const KeyEvent&)> handler) {
        (void)handler;
        return 0;
    }
    virtual void removeMonitor(Token token) = 0;

    // What a global monitor installed now would see. Main thread.
    virtual GlobalKeyAccess globalAccess() { return GlobalKeyAccess::unavailable; }
    // Whether some keyboard reports its Fn key to the global monitor.
    virtual bool reportsFnKey() { return false; }
    // How the global monitor sees keys, for the log ("X11 XInput2", "evdev", …).
    virtual std::string globalSourceName() { return "none"; }
    // The hold-to-talk key as the desktop bound and describes it ("Ctrl+Alt+D"), where the
    // desktop, not Quillo, chose the key; empty otherwise. Labels name this key then.
    virtual std::string globalTriggerDescription() { return {}; }
    // Whether the desktop or the user refused the key (see GlobalKeySource::refused).
    virtual bool globalKeyRefused() { return false; }
};
