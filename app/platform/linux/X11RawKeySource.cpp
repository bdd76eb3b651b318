#include "platform/linux/X11RawKeySource.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdlib>
#include <cstring>

namespace {

// X key codes are the kernel's plus 8.
constexpr int kXKeycodeOffset = 8;

bool waylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

}  // namespace

std::unique_ptr<X11RawKeySource> X11RawKeySource::open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        return nullptr;
    }
    x11::DisplayHandle connection = x11::openDisplay();
    Display* display = connection.get();
    if (!display) {
        return nullptr;
    }
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 1;  // raw events on the root window whatever the grabs: 2.1
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
        return nullptr;
    }
    int unused = 0;
    const bool xwayland =
        XQueryExtension(display, "XWAYLAND", &unused, &unused, &unused) || waylandSession();
    return std::unique_ptr<X11RawKeySource>(
        new X11RawKeySource(std::move(connection), opcode, xwayland));
}

X11RawKeySource::X11RawKeySource(x11::DisplayHandle display, int xiOpcode, bool xwayland)
    : connection_(std::move(display)),
      display_(connection_.get()),
      xiOpcode_(xiOpcode),
      xwayland_(xwayland) {}

X11RawKeySource::~X11RawKeySource() {
    notifier_.reset();
}

GlobalKeyAccess X11RawKeySource::access() const {
    return xwayland_ ? GlobalKeyAccess::degraded : GlobalKeyAccess::full;
}

std::string X11RawKeySource::name() const {
    return xwayland_ ? "X11 XInput2 (XWayland)" : "X11 XInput2";
}

void X11RawKeySource::select(bool listen) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (listen) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
    }
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    // Hierarchy changes may only be selected for all devices (a master selection of them is
    // a protocol error, which Xlib's default handler answers by ending the process).
    mask.deviceid = XIAllDevices;
    unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
    if (listen) {
        XISetMask(hierarchy, XI_HierarchyChanged);
    }
    mask.mask = hierarchy;
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XFlush(display_);
}

bool X11RawKeySource::start(Sink sink) {
    sink_ = std::move(sink);
    refreshXTestDevices();
    select(true);
    notifier_ =
        std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &X11RawKeySource::readEvents);
    XSync(display_, False);
    readEvents();
    return true;
}

void X11RawKeySource::stop() {
    notifier_.reset();
    select(false);
    XSync(display_, False);
    // Whatever arrived before the selection ended is dropped with the sink.
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
    }
    sink_ = nullptr;
}

void X11RawKeySource::refreshXTestDevices() {
    xtestDevices_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        // "Virtual core XTEST keyboard": every key a program posts through XTest comes from
        // one of these, also Quillo's own paste chords.
        if (devices[i].name && std::strstr(devices[i].name, "XTEST")) {
            xtestDevices_.insert(devices[i].deviceid);
        }
    }
    XIFreeDeviceInfo(devices);
}

void X11RawKeySource::readEvents() {
    // Xlib may already hold events read during an earlier request, so the queue is drained
    // and not only the socket.
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode_ ||
            !XGetEventData(display_, cookie)) {
            continue;
        }
        if (cookie->evtype == XI_HierarchyChanged) {
            XFreeEventData(display_, cookie);
            refreshXTestDevices();
            continue;
        }
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            KeyEvent key;
            key.down = cookie->evtype == XI_RawKeyPress;
            key.keyCode = raw->detail >= kXKeycodeOffset
                              ? static_cast<std::uint32_t>(raw->detail - kXKeycodeOffset)
                              : 0;
            key.keysym = static_cast<std::uint32_t>(
                XkbKeycodeToKeysym(display_, static_cast<KeyCode>(raw->detail), 0, 0));
            key.synthetic = xtestDevices_.count(raw->sourceid) > 0;
            key.modifierFlags = modifiers_.update(key.keyCode, key.down);
            XFreeEventData(display_, cookie);
            // A copy: the sink may stop this source, which drops sink_.
            if (Sink sink = sink_) {
                sink(key);
            }
            continue;
        }
        XFreeEventData(display_, cookie);
    }
}
