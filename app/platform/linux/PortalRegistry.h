#pragma once

// Tells the desktop portal which application this process is. A program that runs outside a
// sandbox is known to the portal only by its process, and portals from xdg-desktop-portal 1.19
// on let it name its application id instead (org.freedesktop.host.portal.Registry), which must
// happen before its first call to any portal on the connection. Older portals have no
// registry; the call then fails harmlessly and the desktop names Quillo by its process.

#include <QDBusConnection>
#include <QDBusMessage>

namespace PortalRegistry {

// Registers `appId` on `bus` once per connection; later calls return the first answer.
// True when the portal took the registration. Logs the outcome once. Main thread.
bool registerApplication(QDBusConnection bus, const char* appId);

// Reads `name` of the desktop portal's `interface` (2 s at most): the reply, or the error
// when the portal or that interface is not there. Main thread.
QDBusMessage portalProperty(QDBusConnection bus, const char* interface, const char* name);

}  // namespace PortalRegistry
