/*
 * Registers the application id with the desktop portal once per bus connection, reads portal
 * properties through a blocking two-second call, and reruns a probe when the portal or a desktop
 * backend appears or after a growing pause. PortalWatch shares one single-shot timer between
 * appearing names and retryLater(), so whichever starts it last sets when the probe runs.
 */
#include "platform/linux/PortalRegistry.h"

#include "Common/DebugLog.h"

#include <QDBusMessage>
#include <QSet>
#include <QVariantMap>

namespace PortalRegistry {

bool registerApplication(QDBusConnection bus, const char* appId) {
    // One registration per connection: the portal refuses a second one.
    static QHash<QString, bool> answered;
    // The unique bus name, so a new connection gets its own registration.
    const QString connection = bus.baseService();
    if (const auto found = answered.constFind(connection); found != answered.constEnd()) {
        return found.value();
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.host.portal.Registry", "Register");
    call << QString::fromLatin1(appId) << QVariantMap();
    // Blocks the main thread for up to 2000 ms.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    const bool registered = reply.type() == QDBusMessage::ReplyMessage;
    // Without a portal on the bus there was no answer: a portal that comes later is asked.
    if (registered || reply.errorName() != "org.freedesktop.DBus.Error.ServiceUnknown") {
        // Other errors, such as an older portal without the registry, are kept as false and never
        // asked again.
        answered.insert(connection, registered);
    }
    DebugLog::log(registered
                      ? "Portal: registered as " + std::string(appId)
                      : "Portal: no application registry (" + reply.errorName().toStdString() +
                            "); the desktop names Quillo by its process");
    return registered;
}

QDBusMessage portalProperty(QDBusConnection bus, const char* interface, const char* name) {
    QDBusMessage get = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                      "/org/freedesktop/portal/desktop",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString(interface) << QString(name);
    return bus.call(get, QDBus::Block, 2000);
}

}  // namespace PortalRegistry

PortalWatch::PortalWatch(std::function<void()> probe, QObject* parent)
    : QObject(parent),
      probe_(std::move(probe)),
      watcher_("org.freedesktop.portal.Desktop", QDBusConnection::sessionBus(),
               QDBusServiceWatcher::WatchForRegistration) {
    watcher_.addWatchedService("org.freedesktop.impl.portal.desktop.kde");
    watcher_.addWatchedService("org.freedesktop.impl.portal.desktop.gnome");
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { probe_(); });
    connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this](const QString& name) {
        DebugLog::log("Portal: " + name.toStdString() + " appeared on the session bus");
        // An appearing name sets the pause back to the start, so the next failure waits 1000 ms
        // again.
        pause_ = kFirstPause;
        // The frontend and its backend often come together: one probe for both.
        timer_.start(std::chrono::milliseconds(300));
    });
}

void PortalWatch::retryLater() {
    timer_.start(pause_);
    // The wait uses the pause from before doubling: 1000, 2000, 4000 … 32000 ms, then min(64000,
    // 60000) holds it at 60000 ms.
    pause_ = std::min(pause_ * 2, kLongestPause);
}
