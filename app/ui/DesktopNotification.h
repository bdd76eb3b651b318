#pragma once

// A notification through the desktop's own notification service
// (org.freedesktop.Notifications on the session bus): where Quillo cannot float a panel
// without taking the keyboard focus (a Wayland compositor without layer shell or XWayland),
// the desktop shows what the result panel would have said, without touching the focus.

#include <QString>

namespace DesktopNotification {

// Sends one transient notification; returns at once, false without a session bus. A service
// that does not answer is logged. Main thread.
bool send(const QString& summary, const QString& body);

}  // namespace DesktopNotification
