#include "platform/linux/X11FrontmostApplication.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>

namespace {

std::string processName(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string withoutDesktopSuffix(std::string id) {
    const std::string suffix = ".desktop";
    if (id.size() > suffix.size() &&
        id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) {
        id.resize(id.size() - suffix.size());
    }
    return id;
}

}  // namespace

X11FrontmostApplication::X11FrontmostApplication() : display_(x11::openDisplay()) {}

std::optional<ApplicationInfo> X11FrontmostApplication::current() {
    Display* d = display_.get();
    if (!d) {
        return std::nullopt;
    }
    const auto active =
        x11::cardinalProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == 0) {
        return std::nullopt;
    }
    const Window window = *active;
    // Some window managers leave the property naming a window that has since closed.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes)) {
        return std::nullopt;
    }

    ApplicationInfo info;
    if (auto pid = x11::cardinalProperty(d, window, "_NET_WM_PID", XA_CARDINAL)) {
        info.processId = static_cast<std::int64_t>(*pid);
    }
    std::string wmClass;
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
        if (hint.res_class) {
            wmClass = hint.res_class;
        }
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    info.name = !wmClass.empty()
                    ? wmClass
                    : (info.processId > 0 ? processName(info.processId) : std::string());

    for (const char* property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
        if (auto id = x11::textProperty(d, window, property); id && !id->empty()) {
            info.appId = withoutDesktopSuffix(*id);
            break;
        }
    }
    if (info.appId.empty()) {
        info.appId = wmClass;
    }
    return info;
}
