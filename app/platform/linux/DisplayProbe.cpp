#include "platform/linux/DisplayProbe.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>

bool graphicalDisplayAvailable(std::string& reason) {
    const char* x = std::getenv("DISPLAY");
    if (x && *x) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            return true;
        }
        reason = std::string("дисплей X11 ") + x + " недоступен";
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
        std::filesystem::path socket(wayland);
        if (socket.is_relative()) {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            socket = std::filesystem::path(runtime ? runtime : "") / socket;
        }
        std::error_code ec;
        if (std::filesystem::exists(socket, ec)) {
            return true;
        }
        reason = "сокет Wayland " + socket.string() + " недоступен";
        return false;
    }
    if (reason.empty()) {
        reason = "переменные DISPLAY и WAYLAND_DISPLAY не заданы";
    }
    return false;
}
