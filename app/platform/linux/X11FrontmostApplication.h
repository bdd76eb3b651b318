#pragma once

#include "platform/FrontmostApplication.h"
#include "platform/linux/X11Connection.h"

// The application of the window that the window manager marks active (_NET_ACTIVE_WINDOW):
// its process (_NET_WM_PID), its name (the WM_CLASS class, else the process name) and, in the
// place of a bundle identifier, the desktop-file id that the window names (_GTK_APPLICATION_ID
// or _KDE_NET_WM_DESKTOP_FILE), else its WM_CLASS class. Without an X server, or with a window
// manager that does not mark the active window, there is none.
class X11FrontmostApplication : public FrontmostApplication {
public:
    X11FrontmostApplication();
    std::optional<ApplicationInfo> current() override;

private:
    x11::DisplayHandle display_;
};
