#include "platform/linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

namespace x11 {
namespace {

int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
    if (display) {
        XCloseDisplay(display);
    }
}

DisplayHandle openDisplay() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignoreError);
    });
    return DisplayHandle(XOpenDisplay(nullptr));
}

std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name,
                                              Atom type) {
    Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return std::nullopt;
    }
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType,
                                          &format, &count, &after, &data);
    std::optional<unsigned long> value;
    if (status == Success && data && actualType == type && format == 32 && count == 1) {
        // Xlib hands 32-bit items back as longs.
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) {
        XFree(data);
    }
    return value;
}

std::optional<std::string> textProperty(Display* display, Window window, const char* name) {
    Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return std::nullopt;
    }
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &actualType,
                           &format, &count, &after, &data);
    std::optional<std::string> value;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (status == Success && data && format == 8 &&
        (actualType == utf8 || actualType == XA_STRING)) {
        value = std::string(reinterpret_cast<const char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    return value;
}

}  // namespace x11
