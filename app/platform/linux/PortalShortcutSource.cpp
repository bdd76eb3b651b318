#include "platform/linux/PortalShortcutSource.h"

#include "Common/DebugLog.h"
#include "platform/ApplicationId.h"
#include "platform/OwnKeyPosting.h"
#include "platform/linux/PortalRegistry.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>

namespace {

const char* kService = "org.freedesktop.portal.Desktop";
const char* kPath = "/org/freedesktop/portal/desktop";
const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
const char* kRequestInterface = "org.freedesktop.portal.Request";

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Tokens name request and session paths, which must not repeat within the process.
QString nextToken() {
    static int counter = 0;
    return QString("quilloshortcut%1").arg(++counter);
}

// Quillo's two shortcuts as it offers them. The trigger names keys by their keysym names, as
// the shortcut format of the portals does: Right Control alone for the hold. Esc alone cannot
// be the cancel key: the desktop would take it from every application.
QList<PortalShortcut> offeredShortcuts() {
    return {{PortalShortcutSource::kShortcutId,
             {{"description",
               QCoreApplication::translate("PortalShortcutSource", "Диктовка Quillo (удерживать)")},
              {"preferred_trigger", "Control_R"}}},
            {PortalShortcutSource::kCancelShortcutId,
             {{"description",
               QCoreApplication::translate("PortalShortcutSource", "Отменить диктовку Quillo")},
              {"preferred_trigger", "SHIFT+Escape"}}}};
}

// Whether a trigger description can name a key to a person. Plasma 5.27 describes a lone
// modifier by the raw code it stores, which comes out as a combining mark and a "?".
bool readable(const QString& description) {
    if (description.isEmpty() || description.front().isMark() ||
        description.contains(QChar::ReplacementCharacter)) {
        return false;
    }
    return std::all_of(description.begin(), description.end(),
                       [](QChar c) { return c.isPrint() && c != '?'; });
}

// A handle arrives as an object path or, from some portals, as a string.
QString handleText(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)

PortalShortcutSource::PortalShortcutSource(std::chrono::milliseconds holdTimeout)
    : holdTimeout_(holdTimeout) {
    holdTimer_.setSingleShot(true);
    connect(&holdTimer_, &QTimer::timeout, this, [this] {
        DebugLog::log("Hotkey: no Deactivated from the global-shortcuts portal within " +
                      std::to_string(holdTimeout_.count()) + " ms — ending the hold as a release");
        deliver(false);
    });
}

std::unique_ptr<PortalShortcutSource> PortalShortcutSource::open(
    std::chrono::milliseconds holdTimeout) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return nullptr;
    }
    // Before any other portal call, or the portal has already named us by our process.
    PortalRegistry::registerApplication(bus, kApplicationId);
    const QDBusMessage reply = PortalRegistry::portalProperty(bus, kInterface, "version");
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return nullptr;
    }
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    return std::unique_ptr<PortalShortcutSource>(new PortalShortcutSource(holdTimeout));
}

PortalShortcutSource::~PortalShortcutSource() {
    stop();
}

QString PortalShortcutSource::requestPath(const QString& token) const {
    // Where the portal will answer: fixed by our unique bus name and the token we choose, so
    // that we listen before asking and cannot miss a quick answer.
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace('.', '_');
    return QString(kPath) + "/request/" + sender + "/" + token;
}

void PortalShortcutSource::awaitResponse(
    const QString& token, void (PortalShortcutSource::*handler)(uint, const QVariantMap&)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!pendingRequest_.isEmpty()) {
        bus.disconnect(kService, pendingRequest_, kRequestInterface, "Response", this,
                       SLOT(onRequestResponse(uint, QVariantMap)));
    }
    pendingRequest_ = requestPath(token);
    pendingHandler_ = handler;
    bus.connect(kService, pendingRequest_, kRequestInterface, "Response", this,
                SLOT(onRequestResponse(uint, QVariantMap)));
}

bool PortalShortcutSource::start(Sink sink) {
    sink_ = std::move(sink);
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kInterface, "Activated", this, SLOT(onActivated(QDBusMessage)));
    bus.connect(kService, kPath, kInterface, "Deactivated", this,
                SLOT(onDeactivated(QDBusMessage)));

    const QString token = nextToken();
    awaitResponse(token, &PortalShortcutSource::onSessionCreated);
    QDBusMessage create =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "CreateSession");
    // Plasma 5.27 binds shortcuts only when they come with the session (an earlier form of the
    // interface); its BindShortcuts binds none and opens System Settings instead. Other
    // desktops ignore the option.
    create << QVariantMap{{"handle_token", token},
                          {"session_handle_token", token},
                          {"shortcuts", QVariant::fromValue(offeredShortcuts())}};
    callPortal(create);
    return true;
}

void PortalShortcutSource::stop() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(kService, kPath, kInterface, "Activated", this, SLOT(onActivated(QDBusMessage)));
    bus.disconnect(kService, kPath, kInterface, "Deactivated", this,
                   SLOT(onDeactivated(QDBusMessage)));
    if (!pendingRequest_.isEmpty()) {
        bus.disconnect(kService, pendingRequest_, kRequestInterface, "Response", this,
                       SLOT(onRequestResponse(uint, QVariantMap)));
        pendingRequest_.clear();
    }
    if (!sessionHandle_.isEmpty()) {
        bus.asyncCall(QDBusMessage::createMethodCall(kService, sessionHandle_,
                                                     "org.freedesktop.portal.Session", "Close"));
        sessionHandle_.clear();
    }
    binding_ = Binding::waiting;
    trigger_.clear();
    held_ = false;
    holdTimer_.stop();
    sink_ = nullptr;
}

void PortalShortcutSource::onRequestResponse(uint response, const QVariantMap& results) {
    auto handler = pendingHandler_;
    pendingHandler_ = nullptr;
    if (handler) {
        (this->*handler)(response, results);
    }
}

void PortalShortcutSource::onSessionCreated(uint response, const QVariantMap& results) {
    if (response != 0) {
        // The frontend is there but no backend of this desktop serves it (GNOME before 48):
        // no key will ever come this way.
        DebugLog::log("Hotkey: the global-shortcuts portal refused a session (response " +
                      std::to_string(response) + "); the hold-to-talk key is not heard");
        setBinding(Binding::noBackend);
        return;
    }
    sessionHandle_ = handleText(results.value("session_handle"));
    if (results.contains("shortcuts")) {
        // Bound with the session: asking again would open the desktop's settings each start.
        DebugLog::log("Hotkey: the global-shortcuts portal bound the shortcuts with the session");
        onShortcutsBound(0, results);
        return;
    }
    const QString token = nextToken();
    awaitResponse(token, &PortalShortcutSource::onShortcutsBound);
    QDBusMessage bind =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "BindShortcuts");
    bind << QVariant::fromValue(QDBusObjectPath(sessionHandle_))
         << QVariant::fromValue(offeredShortcuts()) << QString()
         << QVariantMap{{"handle_token", token}};
    callPortal(bind);
}

void PortalShortcutSource::onShortcutsBound(uint response, const QVariantMap& results) {
    trigger_.clear();
    if (response != 0) {
        DebugLog::log(
            "Hotkey: the user or the desktop declined the hold-to-talk shortcut (response " +
            std::to_string(response) + ")");
        setBinding(Binding::declined);
        return;
    }
    // The shortcuts as bound: a desktop that describes triggers gives an empty description for
    // a shortcut the user left without a key. One that describes none is taken at its word.
    std::optional<QString> description;
    const QList<PortalShortcut> bound =
        qdbus_cast<QList<PortalShortcut>>(results.value("shortcuts").value<QDBusArgument>());
    for (const PortalShortcut& shortcut : bound) {
        if (shortcut.id == kShortcutId && shortcut.properties.contains("trigger_description")) {
            description = shortcut.properties.value("trigger_description").toString().trimmed();
        }
    }
    if (description && description->isEmpty()) {
        DebugLog::log("Hotkey: the hold-to-talk shortcut was accepted without a key");
        setBinding(Binding::noKey);
        return;
    }
    if (description && !readable(*description)) {
        // A key is bound, but the desktop cannot name it: the labels keep Quillo's own name.
        DebugLog::log("Hotkey: the desktop bound the hold-to-talk key without a readable name");
        description.reset();
    }
    trigger_ = description ? description->toStdString() : std::string();
    DebugLog::log("Hotkey: hold-to-talk shortcut bound through the global-shortcuts portal" +
                  (trigger_.empty() ? std::string() : " (" + trigger_ + ")"));
    setBinding(Binding::bound);
}

void PortalShortcutSource::setBinding(Binding binding) {
    binding_ = binding;
    emit bindingChanged();
}

void PortalShortcutSource::callPortal(const QDBusMessage& call) {
    // A failed call gets no Response: without this the binding would wait for ever.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    const std::string method = call.member().toStdString();
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (w->isError() && binding_ == Binding::waiting) {
                    DebugLog::log("Hotkey: the global-shortcuts portal's " + method +
                                  " failed: " + w->error().message().toStdString());
                    pendingHandler_ = nullptr;
                    setBinding(Binding::noBackend);
                }
            });
}

GlobalKeyAccess PortalShortcutSource::access() const {
    return refused() || binding_ == Binding::noBackend ? GlobalKeyAccess::unavailable
                                                       : GlobalKeyAccess::full;
}

void PortalShortcutSource::onActivated(const QDBusMessage& message) {
    forward(message, true);
}

void PortalShortcutSource::onDeactivated(const QDBusMessage& message) {
    forward(message, false);
}

void PortalShortcutSource::forward(const QDBusMessage& message, bool down) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || handleText(args[0]) != sessionHandle_) {
        return;
    }
    if (args[1].toString() == kCancelShortcutId) {
        deliverCancel(down);
        return;
    }
    if (args[1].toString() != kShortcutId) {
        return;
    }
    // A repeated Activated while held, or a Deactivated after the time-out already released.
    if (down == held_) {
        return;
    }
    // A desktop that binds a lone modifier without its side (Plasma's "Ctrl") activates the
    // shortcut on the Ctrl of Quillo's own paste chord too.
    if (down && OwnKeyPosting::inProgress()) {
        return;
    }
    deliver(down);
}

void PortalShortcutSource::deliver(bool down) {
    held_ = down;
    if (down) {
        holdTimer_.start(holdTimeout_);
    } else {
        holdTimer_.stop();
    }
    KeyEvent event;
    event.keyCode = LinuxKey::holdToTalkShortcut;
    event.down = down;
    event.modifierFlags = down ? ModifierFlag::function : 0;
    if (Sink sink = sink_) {
        sink(event);
    }
}

void PortalShortcutSource::deliverCancel(bool down) {
    KeyEvent event;
    event.keyCode = LinuxKey::escape;
    event.keysym = kKeysymEscape;
    event.down = down;
    if (Sink sink = sink_) {
        sink(event);
    }
}

LatePortalShortcutSource::LatePortalShortcutSource(std::unique_ptr<GlobalKeySource> fallback,
                                                   Open open)
    : fallback_(std::move(fallback)), open_(std::move(open)) {}

LatePortalShortcutSource::~LatePortalShortcutSource() {
    stop();
}

GlobalKeySource* LatePortalShortcutSource::current() const {
    if (portal_) {
        return portal_.get();
    }
    return fallback_.get();
}

bool LatePortalShortcutSource::start(Sink sink) {
    sink_ = std::move(sink);
    started_ = true;
    if (portal_) {
        return portal_->start(sink_);
    }
    fallbackRunning_ = fallback_ && fallback_->start(sink_);
    if (!watch_) {
        watch_ = new PortalWatch([this] { probe(); }, this);
        DebugLog::log("Hotkey: no global-shortcuts portal yet; looking again when one appears");
    }
    return true;
}

void LatePortalShortcutSource::stop() {
    started_ = false;
    if (portal_) {
        portal_->stop();
    }
    if (fallbackRunning_) {
        fallback_->stop();
        fallbackRunning_ = false;
    }
    sink_ = nullptr;
}

GlobalKeyAccess LatePortalShortcutSource::access() const {
    const GlobalKeySource* source = current();
    return source ? source->access() : GlobalKeyAccess::unavailable;
}

bool LatePortalShortcutSource::reportsFnKey() const {
    const GlobalKeySource* source = current();
    return source && source->reportsFnKey();
}

std::string LatePortalShortcutSource::name() const {
    if (portal_) {
        return portal_->name();
    }
    return (fallback_ ? fallback_->name() : std::string("nothing")) +
           ", until a global-shortcuts portal appears";
}

std::string LatePortalShortcutSource::triggerDescription() const {
    const GlobalKeySource* source = current();
    return source ? source->triggerDescription() : std::string();
}

bool LatePortalShortcutSource::refused() const {
    const GlobalKeySource* source = current();
    return source && source->refused();
}

void LatePortalShortcutSource::probe() {
    if (portal_) {
        // A portal that took its name again has lost the session made with the one before.
        portal_->stop();
        portal_.reset();
    }
    portal_ = open_();
    if (!portal_) {
        return;
    }
    DebugLog::log("Hotkey: a global-shortcuts portal appeared; global keys come from " +
                  portal_->name());
    connect(portal_.get(), &PortalShortcutSource::bindingChanged, this,
            &LatePortalShortcutSource::onBindingChanged);
    if (fallbackRunning_) {
        fallback_->stop();
        fallbackRunning_ = false;
    }
    if (started_) {
        portal_->start(sink_);
    }
}

void LatePortalShortcutSource::onBindingChanged() {
    if (!portal_ || portal_->binding() != PortalShortcutSource::Binding::noBackend) {
        return;
    }
    DebugLog::log("Hotkey: the global-shortcuts portal serves no shortcut yet; looking again in " +
                  std::to_string(watch_->nextPause().count()) + " ms");
    // Called from the portal source's own signal: it goes once that has returned.
    portal_->stop();
    portal_.release()->deleteLater();
    if (started_ && fallback_) {
        fallbackRunning_ = fallback_->start(sink_);
    }
    watch_->retryLater();
}
