#include "platform/linux/X11KeyboardLocks.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>

std::unique_ptr<X11KeyboardLocks> X11KeyboardLocks::open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        return nullptr;
    }
    x11::DisplayHandle display = x11::openDisplay();
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (!display || !XkbQueryExtension(display.get(), &opcode, &event, &error, &major, &minor)) {
        return nullptr;
    }
    return std::unique_ptr<X11KeyboardLocks>(new X11KeyboardLocks(std::move(display)));
}

std::optional<bool> X11KeyboardLocks::capsLockOn() {
    XkbStateRec state;
    if (XkbGetState(display_.get(), XkbUseCoreKbd, &state) != Success) {
        return std::nullopt;
    }
    return (state.locked_mods & LockMask) != 0;
}

bool X11KeyboardLocks::releaseCapsLock() {
    if (!XkbLockModifiers(display_.get(), XkbUseCoreKbd, LockMask, 0)) {
        return false;
    }
    XSync(display_.get(), False);
    return true;
}
