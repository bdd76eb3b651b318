/*
 * Posts one notification through the freedesktop Notify call on the session bus and returns
 * without waiting for the reply; the reply, when it comes, only decides whether a failure is
 * logged.
 */
#include "ui/DesktopNotification.h"

#include "Common/DebugLog.h"
#include "platform/ApplicationId.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace DesktopNotification {

bool send(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nothing to call, and this is the only case in which the
    // caller gets false.
    if (!bus.isConnected()) {
        return false;
    }
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusMessage notify =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                       service, QStringLiteral("Notify"));
    const QString id = QString::fromLatin1(kApplicationId);
    // A result is news for now, not for the notification list.
    const QVariantMap hints = {{QStringLiteral("desktop-entry"), id},
                               {QStringLiteral("transient"), true}};
    // The Notify arguments in the spec's order: application name, 0 so no earlier notification is
    // replaced, the id as icon name, summary, body, no actions, the hints, and -1 for the server's
    // own timeout.
    notify << QStringLiteral("Quillo") << 0u << id << summary << body << QStringList() << hints
           << -1;
    // The service may be started on demand; whether it took the notice is known later.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher* w) {
            // deleteLater() only queues the deletion, so w can still be read below; the watcher is
            // also the connection's context, so the connection ends with it.
            w->deleteLater();
            if (w->isError()) {
                DebugLog::log("HUD: the desktop's notification service did not answer: " +
                              w->error().message().toStdString());
            }
        });
    // True means the call went out, not that anything was shown.
    return true;
}

}  // namespace DesktopNotification
