#include "platform/linux/X11WindowType.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace x11 {

bool markAsNotification(WindowId window) {
    DisplayHandle display = openDisplay();
    if (!display) {
        return false;
    }
    Atom type = XInternAtom(display.get(), "_NET_WM_WINDOW_TYPE", False);
    Atom notification = XInternAtom(display.get(), "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    XChangeProperty(display.get(), window, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&notification), 1);
    XSync(display.get(), False);
    return true;
}

}  // namespace x11
