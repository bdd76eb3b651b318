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

namespace {

// One property's raw value as Xlib returns it: the type, item format and items it reports.
struct PropertyValue {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;

    PropertyValue() = default;
    PropertyValue(const PropertyValue&) = delete;
    PropertyValue& operator=(const PropertyValue&) = delete;
    ~PropertyValue() {
        if (data) {
            XFree(data);
        }
    }
};

// Reads up to `longs` 32-bit units of the property; false when the window or the atom has none.
bool readProperty(Display* display, Window window, const char* name, long longs, Atom type,
                  PropertyValue& value) {
    const Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return false;
    }
    unsigned long after = 0;
    const int status =
        XGetWindowProperty(display, window, property, 0, longs, False, type, &value.type,
                           &value.format, &value.count, &after, &value.data);
    return status == Success && value.data;
}

}  // namespace

std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name,
                                              Atom type) {
    PropertyValue value;
    if (!readProperty(display, window, name, 1, type, value) || value.type != type ||
        value.format != 32 || value.count != 1) {
        return std::nullopt;
    }
    // Xlib hands 32-bit items back as longs.
    return *reinterpret_cast<unsigned long*>(value.data);
}

std::optional<std::string> textProperty(Display* display, Window window, const char* name) {
    PropertyValue value;
    if (!readProperty(display, window, name, 4096, AnyPropertyType, value) || value.format != 8) {
        return std::nullopt;
    }
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (value.type != utf8 && value.type != XA_STRING) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(value.data), value.count);
}

}  // namespace x11
