#include "platform/linux/X11Compositing.h"

#include "platform/linux/X11Connection.h"

#include <X11/Xlib.h>

namespace x11 {

bool compositingManagerRunning() {
    DisplayHandle display = openDisplay();
    if (!display) {
        return false;
    }
    const Atom selection = XInternAtom(display.get(), "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(display.get(), selection) != None;
}

}  // namespace x11
