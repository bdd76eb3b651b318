#pragma once

// Tells the desktop portal which application this process is. A program that runs outside a
// sandbox is known to the portal only by its process, and portals from xdg-desktop-portal 1.19
// on let it name its application id instead (org.freedesktop.host.portal.Registry), which must
// happen before its first call to any portal on the connection. Older portals have no
// registry; the call then fails harmlessly and the desktop names Quillo by its process.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace PortalRegistry {

// Registers `appId` on `bus` once per connection; later calls return the first answer.
// True when the portal took the registration. Logs the outcome once. Main thread.
bool registerApplication(QDBusConnection bus, const char* appId);

// Reads `name` of the desktop portal's `interface` (2 s at most): the reply, or the error
// when the portal or that interface is not there. Main thread.
QDBusMessage portalProperty(QDBusConnection bus, const char* interface, const char* name);

}  // namespace PortalRegistry

// Looks for a portal that was not there at start, or whose call failed. At a login with
// autostart Quillo can come before the desktop portal, or before the desktop's backend that
// serves it (a portal started without its backend offers none of its interfaces), and a portal
// that restarts loses every session made with it. So `probe` runs again whenever the portal
// or a desktop's backend takes its name on the session bus, and after retryLater(), once more
// after a pause that doubles from kFirstPause to kLongestPause (appearing names start it over).
// Main thread.
class PortalWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kLongestPause{60000};

    explicit PortalWatch(std::function<void()> probe, QObject* parent = nullptr);

    // Probes again after the current pause, and doubles the pause for the time after.
    void retryLater();
    // The pause the next retryLater() waits.
    std::chrono::milliseconds nextPause() const { return pause_; }

private:
    std::function<void()> probe_;
    QDBusServiceWatcher watcher_;
    QTimer timer_;
    std::chrono::milliseconds pause_ = kFirstPause;
};
