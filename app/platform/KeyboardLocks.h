#pragma once

#include <optional>

// The keyboard's lock state. Holding Caps Lock to talk toggles its lock in the keyboard
// layout; the hotkey monitor switches it back off through this. Main thread.
class KeyboardLocks {
public:
    virtual ~KeyboardLocks() = default;

    // Whether Caps Lock is locked on; none when the desktop does not tell.
    virtual std::optional<bool> capsLockOn() = 0;
    // Switches the Caps Lock lock off; false when the desktop does not allow it.
    virtual bool releaseCapsLock() = 0;
};
