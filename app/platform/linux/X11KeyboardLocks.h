#pragma once

// The Caps Lock lock of the X server's core keyboard, through XKB on a connection of our own.

#include "platform/KeyboardLocks.h"
#include "platform/linux/X11Connection.h"

#include <memory>

class X11KeyboardLocks : public KeyboardLocks {
public:
    // Null when there is no X display or it lacks XKB.
    static std::unique_ptr<X11KeyboardLocks> open();

    std::optional<bool> capsLockOn() override;
    bool releaseCapsLock() override;

private:
    explicit X11KeyboardLocks(x11::DisplayHandle display) : display_(std::move(display)) {}
    x11::DisplayHandle display_;
};
