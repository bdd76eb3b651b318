/*
 * Serves Quillo's D-Bus interface and calls it from another process. ApplicationBus holds the
 * connection and claims first the object path, then the bus name. The adaptor built in its
 * constructor turns each incoming method into a check or an action of the bus object, and sends an
 * error reply when the bus object refuses. setState keeps the State property and announces each
 * change itself while the object is exported. callRunningQuillo is the client side: one blocking
 * call whose outcome is sorted into ok, not running, no bus or failed.
 */
#include "core/ApplicationBus.h"

#include "Common/DebugLog.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

// The standard interface through which property changes are announced; setState sends
// PropertiesChanged on it rather than on Quillo's own interface.
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

}  // namespace

// The exported face of ApplicationBus: D-Bus names on the outside, the bus object's checks
// and actions on the inside.
class ApplicationBusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.quillo.Quillo")
    Q_PROPERTY(QString State READ state)

public:
    // The bus object is the adaptor's parent, so the adaptor goes with it; claim() exports it
    // through registerObject with ExportAdaptors.
    explicit ApplicationBusAdaptor(ApplicationBus* bus) : QDBusAbstractAdaptor(bus), bus_(bus) {
        // No automatic relay: the bus object announces State changes itself.
        setAutoRelaySignals(false);
    }

    QString state() const { return bus_->state(); }

public slots:
    // A QDBusMessage as the last parameter is not a D-Bus argument; it gives the slot the call so
    // it can answer with its own error. An unknown tab gets InvalidArgs with the bus object's
    // reason, a known one the normal empty reply.
    void ShowWindow(const QString& tab, const QDBusMessage& message) {
        if (std::optional<QString> refusal = bus_->showWindow(tab)) {
            refuse(message, QDBusError::InvalidArgs, *refusal);
        }
    }
    void StartDictation(const QDBusMessage& message) {
        perform(message, &ApplicationBus::Actions::startDictation);
    }
    void StopDictation(const QDBusMessage& message) {
        perform(message, &ApplicationBus::Actions::stopDictation);
    }
    void ToggleDictation(const QDBusMessage& message) {
        perform(message, &ApplicationBus::Actions::toggleDictation);
    }
    void CancelDictation(const QDBusMessage& message) {
        perform(message, &ApplicationBus::Actions::cancelDictation);
    }
    void Quit(const QDBusMessage& message) { perform(message, &ApplicationBus::Actions::quit); }

private:
    // `action` points at one member of Actions, so each slot names its handler and run() picks it
    // from the current actions; an empty handler (before setActions) makes the caller see Failed.
    void perform(const QDBusMessage& message,
                 const std::function<void()> ApplicationBus::Actions::*action) {
        if (!bus_->run(action)) {
            refuse(message, QDBusError::Failed, QStringLiteral("Quillo is still starting"));
        }
    }

    // The delayed-reply flag stops Qt from sending its automatic empty reply, so the caller
    // receives the error reply instead.
    void refuse(const QDBusMessage& message, QDBusError::ErrorType type, const QString& text) {
        message.setDelayedReply(true);
        bus_->connection().send(message.createErrorReply(type, text));
    }

    ApplicationBus* bus_;
};

const QStringList& busTabNames() {
    static const QStringList names = {QStringLiteral("dashboard"), QStringLiteral("history"),
                                      QStringLiteral("dictionary"), QStringLiteral("settings")};
    return names;
}

// A kind outside the listed cases leaves the switch and reads as "idle".
QString busStateName(const AppController::State& state) {
    using Kind = AppController::State::Kind;
    switch (state.kind) {
        case Kind::idle:
            return QStringLiteral("idle");
        case Kind::recording:
            return QStringLiteral("recording");
        case Kind::transcribing:
            return QStringLiteral("transcribing");
        case Kind::complete:
            return QStringLiteral("complete");
        case Kind::error:
            return QStringLiteral("error");
    }
    return QStringLiteral("idle");
}

ApplicationBus::ApplicationBus(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {
    new ApplicationBusAdaptor(this);
}

// Only what claim() achieved is undone, as owner_ and exported_ record it.
ApplicationBus::~ApplicationBus() {
    if (owner_) {
        connection_.unregisterService(QString::fromLatin1(kApplicationId));
    }
    if (exported_) {
        connection_.unregisterObject(QString::fromLatin1(kBusObjectPath));
    }
}

ApplicationBus::Claim ApplicationBus::claim() {
    if (!connection_.isConnected()) {
        failure_ = connection_.lastError().message();
        // The connection's last error may carry no text, so a fixed reason stands in for it.
        if (failure_.isEmpty()) {
            failure_ = QStringLiteral("not connected");
        }
        return Claim::noBus;
    }
    if (!exported_) {
        exported_ = connection_.registerObject(QString::fromLatin1(kBusObjectPath), this,
                                               QDBusConnection::ExportAdaptors);
        if (!exported_) {
            failure_ = QStringLiteral("the object path is in use in this process");
            return Claim::noBus;
        }
    }
    QDBusConnectionInterface* busInterface = connection_.interface();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        busInterface->registerService(QString::fromLatin1(kApplicationId),
                                      QDBusConnectionInterface::DontQueueService,
                                      QDBusConnectionInterface::DontAllowReplacement);
    // No valid reply means the bus daemon gave no answer; the object is withdrawn so a later
    // claim() starts over.
    if (!reply.isValid()) {
        failure_ = reply.error().message();
        connection_.unregisterObject(QString::fromLatin1(kBusObjectPath));
        exported_ = false;
        return Claim::noBus;
    }
    // Any answer but ServiceRegistered means another process holds the name: the object is
    // withdrawn and taken returned.
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        connection_.unregisterObject(QString::fromLatin1(kBusObjectPath));
        exported_ = false;
        return Claim::taken;
    }
    owner_ = true;
    return Claim::claimed;
}

void ApplicationBus::setActions(Actions actions) {
    actions_ = std::move(actions);
}

void ApplicationBus::setState(const QString& state) {
    // Equal states are dropped so that each announcement is a real change; state_ is kept even
    // while nothing is exported.
    if (state == state_) {
        return;
    }
    state_ = state;
    if (!exported_) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kBusObjectPath),
                                                     QString::fromLatin1(kPropertiesInterface),
                                                     QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries the interface name, the changed properties with their new values,
    // and an empty list of invalidated names, since the value itself is sent.
    signal << QString::fromLatin1(kBusInterface) << QVariantMap{{QStringLiteral("State"), state_}}
           << QStringList();
    connection_.send(signal);
}

std::optional<QString> ApplicationBus::showWindow(const QString& tab) {
    // The match is case-sensitive: "Settings" is refused, "settings" accepted; an empty tab passes
    // and means the last tab.
    if (!tab.isEmpty() && !busTabNames().contains(tab)) {
        return QStringLiteral("unknown tab \"%1\"; expected one of: %2, or empty for the last one")
            .arg(tab, busTabNames().join(QStringLiteral(", ")));
    }
    DebugLog::log("App: bus asks to show the window" +
                  (tab.isEmpty() ? std::string() : " on tab " + tab.toStdString()));
    // Without a showWindow handler the call still counts as success.
    if (actions_.showWindow) {
        actions_.showWindow(tab);
    }
    return std::nullopt;
}

bool ApplicationBus::run(const std::function<void()> Actions::*action) {
    // A reference into actions_, taken through the member pointer.
    const std::function<void()>& handler = actions_.*action;
    if (!handler) {
        return false;
    }
    handler();
    return true;
}

BusCallResult callRunningQuillo(QDBusConnection connection, const QString& method,
                                const QVariantList& arguments, int timeoutMs) {
    if (!connection.isConnected()) {
        QString reason = connection.lastError().message();
        return {BusCallResult::Kind::noBus,
                reason.isEmpty() ? std::string("not connected") : reason.toStdString()};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kApplicationId),
                                                       QString::fromLatin1(kBusObjectPath),
                                                       QString::fromLatin1(kBusInterface), method);
    call.setArguments(arguments);
    // A shortcut pressed while Quillo is not running must not start it behind the user's back.
    call.setAutoStartService(false);
    // Blocks this thread, without running the event loop, for at most timeoutMs.
    const QDBusMessage reply = connection.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return {};
    }
    const QString name = reply.errorName();
    // With auto-start off, these two errors mean no process owns the name; every other error, a
    // timeout included, is failed.
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return {BusCallResult::Kind::notRunning, reply.errorMessage().toStdString()};
    }
    return {BusCallResult::Kind::failed, reply.errorMessage().toStdString()};
}

#include "ApplicationBus.moc"
