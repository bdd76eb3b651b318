#include "platform/linux/PortalRegistry.h"

#include "Common/DebugLog.h"

#include <QDBusMessage>
#include <QSet>
#include <QVariantMap>

namespace PortalRegistry {

bool registerApplication(QDBusConnection bus, const char* appId) {
    // One registration per connection: the portal refuses a second one.
    static QHash<QString, bool> answered;
    const QString connection = bus.baseService();
    if (const auto found = answered.constFind(connection); found != answered.constEnd()) {
        return found.value();
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.host.portal.Registry", "Register");
    call << QString::fromLatin1(appId) << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    const bool registered = reply.type() == QDBusMessage::ReplyMessage;
    answered.insert(connection, registered);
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
