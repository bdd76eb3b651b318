/*
 * Drives a RemoteDesktop portal session for posting keys. open checks the portal and its keyboard
 * support, and begin walks through CreateSession, SelectDevices, an optional RequestClipboard and
 * Start. Each request is answered by a Response signal on a request path the class listens on
 * before asking. Only one request is awaited at a time, and its handler member is called once and
 * then cleared. Consent moves between pending, granted and refused, and each change is signalled
 * for the clipboard and LatePortalKeyPoster to follow. Key chords become timed
 * NotifyKeyboardKeycode calls, and LatePortalKeyPoster uses a fallback poster until a portal
 * appears and grants the keyboard.
 */
#include "platform/linux/PortalKeyPoster.h"

#include "Common/DebugLog.h"
#include "platform/ApplicationId.h"
#include "platform/OwnKeyPosting.h"
#include "platform/linux/PortalRegistry.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

namespace {

const char* kService = "org.freedesktop.portal.Desktop";
const char* kPath = "/org/freedesktop/portal/desktop";
const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
const char* kRequestInterface = "org.freedesktop.portal.Request";
const char* kSessionInterface = "org.freedesktop.portal.Session";
const char* kClipboardInterface = "org.freedesktop.portal.Clipboard";

// Evdev key codes (linux/input-event-codes.h).
constexpr int kLeftCtrl = 29;
constexpr int kLeftShift = 42;
constexpr int kV = 47;
constexpr int kInsert = 110;

constexpr uint kKeyboard = 1;
// Remember the consent until the user revokes it.
constexpr uint kPersistUntilRevoked = 2;

// Request and session paths must not repeat within the process.
QString nextToken() {
    // The counter runs across every session and request in the process, so each token, and each
    // path built from it, is new.
    static int counter = 0;
    return QString("quilloremote%1").arg(++counter);
}

QString handleText(const QVariant& value) {
    // The session handle may arrive either as an object path or as a string.
    if (value.canConvert<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

QString requestPath(const QString& token) {
    // Where the portal will answer, fixed by our unique name and our token, so that we listen
    // before asking and cannot miss a quick answer.
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    // Example: a unique name of :1.42 becomes 1_42, so the path ends in /request/1_42/ followed by
    // the token.
    sender.replace('.', '_');
    return QString(kPath) + "/request/" + sender + "/" + token;
}

}  // namespace

std::vector<int> PortalKeyPoster::keyCodes(KeyChord chord) {
    switch (chord) {
        case KeyChord::controlV:
            return {kLeftCtrl, kV};
        case KeyChord::controlShiftV:
            return {kLeftCtrl, kLeftShift, kV};
        case KeyChord::shiftInsert:
            return {kLeftShift, kInsert};
    }
    // An enum value that is not listed gives no keys, so postChord then sends nothing.
    return {};
}

std::unique_ptr<PortalKeyPoster> PortalKeyPoster::open(TokenStore tokens, bool withClipboard) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Each failure returns null and leaves no session open, because nothing is created until every
    // check has passed.
    if (!bus.isConnected()) {
        return nullptr;
    }
    // Before any other portal call, or the portal has already named us by our process.
    PortalRegistry::registerApplication(bus, kApplicationId);
    const QDBusMessage reply =
        PortalRegistry::portalProperty(bus, kInterface, "AvailableDeviceTypes");
    if (reply.type() != QDBusMessage::ReplyMessage) {
        DebugLog::log("Paste: no RemoteDesktop portal on the session bus (" +
                      reply.errorName().toStdString() + ")");
        return nullptr;
    }
    // The value is a bit mask of device types, and only the keyboard bit is needed.
    const uint types = reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    if (!(types & kKeyboard)) {
        DebugLog::log("Paste: the RemoteDesktop portal offers no keyboard");
        return nullptr;
    }
    bool clipboard = false;
    if (withClipboard) {
        // A portal before 1.17 has no Clipboard interface, and its sessions cannot ask for it.
        const QDBusMessage answer =
            PortalRegistry::portalProperty(bus, kClipboardInterface, "version");
        // Any answer counts as present; the version's value itself is not read.
        clipboard = answer.type() == QDBusMessage::ReplyMessage;
        if (!clipboard) {
            DebugLog::log("Clipboard: the portal has no Clipboard interface (" +
                          answer.errorName().toStdString() + ")");
        }
    }
    // clipboardOffered_ later decides whether RequestClipboard is sent and whether the clipboard
    // state is reported.
    return std::unique_ptr<PortalKeyPoster>(new PortalKeyPoster(std::move(tokens), clipboard));
}

PortalKeyPoster::PortalKeyPoster(TokenStore tokens, bool clipboardOffered)
    : tokens_(std::move(tokens)), clipboardOffered_(clipboardOffered) {}

PortalKeyPoster::~PortalKeyPoster() {
    // The Closed listener is removed first, so closing this session does not start a new one
    // through onSessionClosed. Close is sent without waiting for an answer.
    if (!sessionHandle_.isEmpty()) {
        QDBusConnection::sessionBus().disconnect(kService, sessionHandle_, kSessionInterface,
                                                 "Closed", this,
                                                 SLOT(onSessionClosed(QVariantMap)));
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(kService, sessionHandle_, kSessionInterface, "Close"));
    }
}

void PortalKeyPoster::setConsent(Consent consent) {
    // Emits only on a real change, so listeners may act on every signal they receive.
    if (consent_ == consent) {
        return;
    }
    consent_ = consent;
    emit consentChanged();
}

// Returns a translatable status line for each consent state, for display; an unlisted value gives
// an empty string.
QString PortalKeyPoster::consentText() const {
    switch (consent_) {
        case Consent::pending:
            return QCoreApplication::translate(
                "PortalKeyPoster", "Ждёт разрешения рабочего стола на управление клавиатурой");
        case Consent::granted:
            return QCoreApplication::translate(
                "PortalKeyPoster",
                "Разрешено: Quillo нажимает Ctrl+V через портал удалённого рабочего стола");
        case Consent::refused:
            return QCoreApplication::translate(
                "PortalKeyPoster",
                "Рабочий стол не разрешил Quillo нажимать клавиши: текст остаётся в буфере "
                "обмена, вставляйте его Ctrl+V");
    }
    return {};
}

std::optional<std::string> PortalKeyPoster::refusal() {
    // Pending and granted both give none, since only a decided refusal is reported.
    if (consent_ != Consent::refused) {
        return std::nullopt;
    }
    return "the desktop refused Quillo the keyboard (RemoteDesktop portal)";
}

void PortalKeyPoster::ask(const QString& method, const QList<QVariant>& arguments,
                          const QString& token, Handler handler) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Only one request is followed at a time, so a Response still due for an earlier request is no
    // longer delivered.
    if (!pendingRequest_.isEmpty()) {
        bus.disconnect(kService, pendingRequest_, kRequestInterface, "Response", this,
                       SLOT(onResponse(uint, QVariantMap)));
    }
    pendingRequest_ = requestPath(token);
    pendingHandler_ = handler;
    bus.connect(kService, pendingRequest_, kRequestInterface, "Response", this,
                SLOT(onResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                // A failed call means the portal itself did not answer, unlike a refusal sent in a
                // Response. unreachable_ tells the two apart for LatePortalKeyPoster.
                if (w->isError()) {
                    DebugLog::log("Paste: RemoteDesktop " + method.toStdString() +
                                  " failed: " + w->error().message().toStdString());
                    pendingHandler_ = nullptr;
                    unreachable_ = true;
                    setConsent(Consent::refused);
                }
            });
}

void PortalKeyPoster::onResponse(uint response, const QVariantMap& results) {
    // The handler is cleared before the call, so a handler that sends the next request through ask
    // can set its own handler without it being wiped afterwards.
    const Handler handler = pendingHandler_;
    pendingHandler_ = nullptr;
    if (handler) {
        (this->*handler)(response, results);
    }
}

void PortalKeyPoster::begin() {
    // Each new attempt starts as pending and reachable again.
    unreachable_ = false;
    setConsent(Consent::pending);
    const QString token = nextToken();
    // The same token names both the request and the session.
    ask("CreateSession", {QVariantMap{{"handle_token", token}, {"session_handle_token", token}}},
        token, &PortalKeyPoster::onSessionCreated);
}

void PortalKeyPoster::onSessionCreated(uint response, const QVariantMap& results) {
    // Any nonzero response is taken as a refusal.
    if (response != 0) {
        DebugLog::log("Paste: the RemoteDesktop portal refused a session (response " +
                      std::to_string(response) + ")");
        setConsent(Consent::refused);
        return;
    }
    sessionHandle_ = handleText(results.value("session_handle"));
    // Listening for Closed from this point lets a session that the desktop ends be replaced.
    QDBusConnection::sessionBus().connect(kService, sessionHandle_, kSessionInterface, "Closed",
                                          this, SLOT(onSessionClosed(QVariantMap)));
    QVariantMap options{{"types", kKeyboard}, {"persist_mode", kPersistUntilRevoked}};
    // The token store's functions are optional. With no load function or no stored token, no
    // restore_token is sent.
    const QString stored = tokens_.load ? tokens_.load() : QString();
    if (!stored.isEmpty()) {
        options.insert("restore_token", stored);
    }
    const QString token = nextToken();
    options.insert("handle_token", token);
    ask("SelectDevices", {QVariant::fromValue(QDBusObjectPath(sessionHandle_)), options}, token,
        &PortalKeyPoster::onDevicesSelected);
}

void PortalKeyPoster::onDevicesSelected(uint response, const QVariantMap&) {
    if (response != 0) {
        DebugLog::log("Paste: the RemoteDesktop portal refused the keyboard (response " +
                      std::to_string(response) + ")");
        setConsent(Consent::refused);
        return;
    }
    if (!clipboardOffered_) {
        start();
        return;
    }
    // Only before Start: a started session can no longer ask.
    QDBusMessage request =
        QDBusMessage::createMethodCall(kService, kPath, kClipboardInterface, "RequestClipboard");
    request << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariantMap();
    QDBusPendingCallWatcher* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(request), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A failed request still starts the session: the keyboard is asked for anyway, and the
        // portal's clipboard_enabled answer decides the clipboard.
        if (w->isError()) {
            DebugLog::log("Clipboard: RequestClipboard failed: " +
                          w->error().message().toStdString());
        }
        start();
    });
}

void PortalKeyPoster::start() {
    const QString token = nextToken();
    // Start takes the session, an empty parent window and the options.
    ask("Start",
        {QVariant::fromValue(QDBusObjectPath(sessionHandle_)), QString(),
         QVariantMap{{"handle_token", token}}},
        token, &PortalKeyPoster::onStarted);
}

void PortalKeyPoster::setClipboardEnabled(bool enabled) {
    clipboardEnabled_ = enabled;
    emit clipboardChanged();
}

void PortalKeyPoster::onStarted(uint response, const QVariantMap& results) {
    if (clipboardOffered_) {
        // The clipboard state is set before consent, so a listener to consentChanged already sees
        // its final value; any failed start turns it off. The signal is emitted even when the
        // value does not change.
        setClipboardEnabled(response == 0 && results.value("clipboard_enabled").toBool());
    }
    if (response != 0) {
        // 1: the user cancelled the dialog; 2: the desktop ended it otherwise.
        DebugLog::log(
            "Paste: keyboard control refused through the RemoteDesktop portal (response " +
            std::to_string(response) + "); texts stay on the clipboard");
        setConsent(Consent::refused);
        return;
    }
    const uint devices = results.value("devices").toUInt();
    // A start that succeeded but left out the keyboard still counts as a refusal for key posting.
    if (!(devices & kKeyboard)) {
        DebugLog::log("Paste: the RemoteDesktop session was started without the keyboard");
        setConsent(Consent::refused);
        return;
    }
    // A token is good for one session: the next one replaces it.
    const QString token = results.value("restore_token").toString();
    // The token is saved only when the store has a save function; an empty token leaves the stored
    // one in place.
    if (!token.isEmpty() && tokens_.save) {
        tokens_.save(token);
    }
    DebugLog::log(
        std::string("Paste: keyboard control granted through the RemoteDesktop portal") +
        (token.isEmpty() ? " (the portal remembers no consent; it asks again next login)" : ""));
    setConsent(Consent::granted);
}

void PortalKeyPoster::onSessionClosed(const QVariantMap&) {
    QDBusConnection::sessionBus().disconnect(kService, sessionHandle_, kSessionInterface, "Closed",
                                             this, SLOT(onSessionClosed(QVariantMap)));
    // Clearing the handle makes postChord and the clipboard stop using a session that no longer
    // exists.
    sessionHandle_.clear();
    if (clipboardEnabled_) {
        setClipboardEnabled(false);
    }
    // GNOME closes the session the user refused: a new one now would put the dialog they just
    // answered back in front of them, again and again. The answer stands until Quillo starts
    // again.
    if (consent_ == Consent::refused) {
        DebugLog::log(
            "Paste: the desktop closed the refused RemoteDesktop session; not asking "
            "again until the next start");
        return;
    }
    DebugLog::log("Paste: the desktop closed the RemoteDesktop session; making a new one");
    // Any other closing, whether consent was pending or granted, starts the whole request sequence
    // again.
    begin();
}

void PortalKeyPoster::sendKey(int keyCode, bool down) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "NotifyKeyboardKeycode");
    // The arguments are the session, empty options, the evdev code, and 1 for a press or 0 for a
    // release.
    call << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariantMap() << keyCode
         << uint(down ? 1 : 0);
    QDBusPendingCallWatcher* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [keyCode, down](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                // Errors are only logged, and consent and the session stay as they were.
                if (w->isError()) {
                    DebugLog::log("Paste: RemoteDesktop key " + std::to_string(keyCode) +
                                  (down ? " down" : " up") +
                                  " failed: " + w->error().message().toStdString());
                }
            });
}

bool PortalKeyPoster::postChord(KeyChord chord, int delayMs, int gapMs) {
    // Posting needs both granted consent and a live session handle.
    if (consent_ != Consent::granted || sessionHandle_.isEmpty()) {
        DebugLog::log(std::string("Paste: no RemoteDesktop session to post ") +
                      std::string(toString(chord)) +
                      (consent_ == Consent::pending ? " (consent pending)" : " (consent refused)"));
        return false;
    }
    // Presses in order, releases in reverse, one event per step.
    const std::vector<int> codes = keyCodes(chord);
    // Example: controlShiftV gives 29, 42 and 47 down, then 47, 42 and 29 up, for six events in
    // all.
    std::vector<std::pair<int, bool>> events;
    for (int code : codes) {
        events.emplace_back(code, true);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        events.emplace_back(*it, false);
    }
    auto ownKeys = std::make_shared<OwnKeyPosting::Scope>();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto [code, down] = events[i];
        const bool last = i + 1 == events.size();
        // Event i fires at the delay plus i gaps, each clamped at zero: with a delay of 50 and a
        // gap of 20, events fire at 50, 70, 90, 110, 130 and 150 ms. The timers use this object as
        // context, so they do not fire after it is destroyed.
        QTimer::singleShot(std::max(delayMs, 0) + static_cast<int>(i) * std::max(gapMs, 0), this,
                           [this, code, down, last, ownKeys]() mutable {
                               sendKey(code, down);
                               if (last) {
                                   // The scope lives as long as any copy of this shared pointer,
                                   // and the last event drops its own copy after sending.
                                   ownKeys.reset();
                               }
                           });
    }
    // True means the events were scheduled, not that the portal delivered them.
    return true;
}

// The watch calls probe each time it looks for a portal; nextPause and retryLater are passed
// straight through to it.
LatePortalKeyPoster::LatePortalKeyPoster(std::unique_ptr<KeyPoster> fallback,
                                         std::string fallbackPath, Open open)
    : fallback_(std::move(fallback)),
      fallbackPath_(std::move(fallbackPath)),
      open_(std::move(open)),
      watch_(new PortalWatch([this] { probe(); }, this)) {
    DebugLog::log("Paste: no RemoteDesktop portal yet; looking again when one appears");
}

LatePortalKeyPoster::~LatePortalKeyPoster() = default;

std::chrono::milliseconds LatePortalKeyPoster::nextPause() const {
    return watch_->nextPause();
}

bool LatePortalKeyPoster::usingPortal() const {
    // Only a granted portal is used, so while consent is pending or refused, the fallback posts
    // the keys.
    return portal_ && portal_->consent() == PortalKeyPoster::Consent::granted;
}

bool LatePortalKeyPoster::available() {
    return usingPortal() || (fallback_ && fallback_->available());
}

bool LatePortalKeyPoster::postChord(KeyChord chord, int delayMs, int gapMs) {
    if (usingPortal()) {
        return portal_->postChord(chord, delayMs, gapMs);
    }
    return fallback_ && fallback_->postChord(chord, delayMs, gapMs);
}

bool LatePortalKeyPoster::tapUnboundKey() {
    if (usingPortal()) {
        return portal_->tapUnboundKey();
    }
    return fallback_ && fallback_->tapUnboundKey();
}

std::optional<std::string> LatePortalKeyPoster::refusal() {
    // A portal that did not answer reports no refusal of its own, and the fallback's refusal, if
    // any, stands.
    if (portal_ && !portal_->unreachable()) {
        if (auto refused = portal_->refusal()) {
            return refused;
        }
    }
    return fallback_ ? fallback_->refusal() : std::nullopt;
}

void LatePortalKeyPoster::probe() {
    // A portal that took its name again has lost every session made with the one before.
    portal_.reset();
    portal_ = open_();
    if (!portal_) {
        // The signal is emitted even when no portal opened, so listeners see that none is in use.
        emit portalChanged();
        return;
    }
    connect(portal_.get(), &PortalKeyPoster::consentChanged, this,
            &LatePortalKeyPoster::onConsentChanged);
    DebugLog::log(
        "Paste: keys through the RemoteDesktop portal (evdev key codes), found after "
        "start; until the desktop grants it, through " +
        fallbackPath_);
    emit portalChanged();
    // The session begins after portalChanged, so listeners know of the new poster before its
    // consent changes.
    portal_->begin();
}

void LatePortalKeyPoster::onConsentChanged() {
    // Acts only on a portal that did not answer; a refusal by the user keeps the poster and its
    // answer.
    if (!portal_ || portal_->consent() != PortalKeyPoster::Consent::refused ||
        !portal_->unreachable()) {
        return;
    }
    DebugLog::log("Paste: the RemoteDesktop portal did not answer; keys through " + fallbackPath_ +
                  ", looking for the portal again in " +
                  std::to_string(watch_->nextPause().count()) + " ms");
    // Called from the portal's own signal: it goes once that has returned.
    portal_.release()->deleteLater();
    emit portalChanged();
    // The watch calls probe again after its pause.
    watch_->retryLater();
}
