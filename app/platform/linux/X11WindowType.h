#pragma once

// Window-manager hints for Quillo's floating panels on X11.

#include "platform/linux/X11Connection.h"

namespace x11 {

// Gives a top-level window the notification type (_NET_WM_WINDOW_TYPE_NOTIFICATION), which
// window managers keep above other windows and never focus. Call after the window exists
// and before it is first mapped. False when there is no X server.
bool markAsNotification(WindowId window);

}  // namespace x11
