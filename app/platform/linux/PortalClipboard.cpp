/*
 * Serves the clipboard through the desktop portal's Clipboard interface, on the RemoteDesktop
 * session that PortalKeyPoster keeps, and passes every call to the fallback clipboard whenever
 * that session lacks the clipboard. A write stores the bytes in the shared state and announces
 * their types with SetSelection. It is then confirmed by reading one type back through
 * SelectionRead or, failing that, by the portal's owner notice. Pastes by other programs reach
 * PortalClipboardServer on its own thread as SelectionTransfer signals, which are answered from
 * that same state under its mutex. Both threads compare each portal signal against the session
 * handle in the state. That handle is reset, together with the content and the offered types,
 * whenever the session changes.
 */
#include "platform/linux/PortalClipboard.h"

#include "Common/DebugLog.h"
#include "platform/linux/PortalKeyPoster.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QMetaObject>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

const char* kService = "org.freedesktop.portal.Desktop";
const char* kObject = "/org/freedesktop/portal/desktop";
const char* kInterface = "org.freedesktop.portal.Clipboard";

// Text goes out under both names text-asking applications use; the compositor bridges them
// to X11's names for XWayland windows.
const char* kUtf8TextType = "text/plain;charset=utf-8";

// Any plain-text type counts, whether the bare name or one with parameters such as
// text/plain;charset=utf-8.
bool isPlainText(const std::string& type) {
    return type == kPlainTextType || type.rfind("text/plain;", 0) == 0;
}

// These are clipboard protocol target names rather than data types, and itemTypes hides them from
// callers.
bool isProtocolType(const QString& type) {
    return type == "TARGETS" || type == "MULTIPLE" || type == "TIMESTAMP" || type == "SAVE_TARGETS";
}

// A blocking call on the session bus, used from both threads. It waits up to kTimeoutMs and
// returns either the reply or the error message, which callers tell apart by its type.
QDBusMessage clipboardCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kInterface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, PortalClipboard::kTimeoutMs);
}

// Writes all of `bytes`; false when the reader went away or stopped reading.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    QElapsedTimer clock;
    clock.start();
    // The kTimeoutMs budget covers the whole write, not each chunk: after 1500 ms of partial
    // writes, a full pipe gets at most 500 ms more. A zero-byte write, an error other than EINTR,
    // or EAGAIN once the budget is spent all end in false.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            const int left = PortalClipboard::kTimeoutMs - static_cast<int>(clock.elapsed());
            pollfd p{fd, POLLOUT, 0};
            if (left > 0 && ::poll(&p, 1, left) > 0) {
                continue;
            }
        }
        if (n < 0 && errno == EPIPE) {
            // Blocked on this thread: take the pending signal so that it is not delivered later.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec now{0, 0};
            // The zero timeout means this only takes a SIGPIPE that is already pending and never
            // waits when none is. The constructor blocks SIGPIPE on the transfer thread, so the
            // signal stays pending instead of ending the process.
            sigtimedwait(&pipe, nullptr, &now);
        }
        return false;
    }
    return true;
}

// Reads to the end; none when the writer did not finish in time.
std::optional<QByteArray> readAll(int fd) {
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Reads 64 KiB at a time into a buffer on the stack, and the result grows by each chunk.
    char buffer[65536];
    for (;;) {
        // This is the same single budget as in writeAll. Once it is spent, ready is 0 and the read
        // fails even if bytes were still coming.
        const int left = PortalClipboard::kTimeoutMs - static_cast<int>(clock.elapsed());
        pollfd p{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, left) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        // At end of data this returns the bytes so far, which may be empty when the owner wrote
        // nothing.
        if (n == 0) {
            return out;
        }
        out.append(buffer, n);
    }
}

}  // namespace

void PortalClipboardServer::onTransfer(const QDBusObjectPath& session, const QString& mimeType,
                                       uint serial) {
    // The bytes are copied under the lock and sent after it is released, so main-thread steps that
    // take the mutex do not wait on the D-Bus calls and the write. Signals for any other session
    // are ignored without an answer.
    std::optional<QByteArray> bytes;
    {
        std::lock_guard lock(state_->mutex);
        if (session.path() != state_->session) {
            return;
        }
        // writeItems stores each type once, so at most one entry matches.
        for (const auto& [type, content] : state_->content) {
            if (type == mimeType) {
                bytes = content;
            }
        }
    }
    const QVariant sessionArgument = QVariant::fromValue(session);
    bool written = false;
    if (bytes) {
        // The reply and the descriptor it carries close at the end of this block: the reader
        // sees the end of the bytes only once every copy of the descriptor is closed.
        const QDBusMessage reply =
            clipboardCall("SelectionWrite", {sessionArgument, QVariant::fromValue(serial)});
        if (reply.type() == QDBusMessage::ReplyMessage) {
            const auto fd = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
            written = fd.isValid() && writeAll(fd.fileDescriptor(), *bytes);
        } else {
            DebugLog::log("Clipboard: SelectionWrite failed: " +
                          reply.errorMessage().toStdString());
        }
    }
    if (!written) {
        DebugLog::log("Clipboard: a paste of " + mimeType.toStdString() +
                      (bytes ? " could not be served" : ", a type Quillo does not hold"));
    }
    // This is sent whether or not bytes went out, so the portal can end the paste; written set to
    // false tells it this transfer failed.
    clipboardCall("SelectionWriteDone",
                  {sessionArgument, QVariant::fromValue(serial), QVariant::fromValue(written)});
}

void PortalClipboardServer::onOwnerChanged(const QDBusObjectPath& session,
                                           const QVariantMap& options) {
    std::lock_guard lock(state_->mutex);
    if (session.path() != state_->session) {
        return;
    }
    // Quillo's own content stays: the portal asks for it only while Quillo owns the clipboard,
    // and a late notice of an earlier owner must not empty a write just made.
    state_->offered = options.value("mime_types").toStringList();
    // Both fields are set from whatever notice comes, including one that names another owner.
    // announce clears sessionOwns first, so only a notice arriving after the announcement can
    // confirm a write.
    state_->sessionOwns = options.value("session_is_owner").toBool();
}

PortalClipboard::PortalClipboard(PortalKeyPoster& session, std::unique_ptr<Clipboard> fallback,
                                 std::string fallbackPath)
    : session_(session), fallback_(std::move(fallback)), fallbackPath_(std::move(fallbackPath)) {
    // Signal masks are per thread. The direct connection runs this lambda on the new thread itself
    // as it starts, so only the transfer thread ignores SIGPIPE.
    thread_.setObjectName("PortalClipboard");
    connect(
        &thread_, &QThread::started, &thread_,
        [] {
            // A reader that goes away mid-paste must not end the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        },
        Qt::DirectConnection);
    // The server is moved before the D-Bus signals are connected, so transfers and owner notices
    // are delivered on the transfer thread and never on the main thread, which may be blocked in
    // read(). The server is deleted through the finished connection when the thread stops.
    server_ = new PortalClipboardServer(state_);
    server_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, server_, &QObject::deleteLater);
    thread_.start();
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kObject, kInterface, "SelectionTransfer", server_,
                SLOT(onTransfer(QDBusObjectPath, QString, uint)));
    bus.connect(kService, kObject, kInterface, "SelectionOwnerChanged", server_,
                SLOT(onOwnerChanged(QDBusObjectPath, QVariantMap)));
    connect(&session_, &PortalKeyPoster::clipboardChanged, this,
            &PortalClipboard::onSessionChanged);
    connect(&session_, &PortalKeyPoster::consentChanged, this, &PortalClipboard::onSessionChanged);
    // Recorded now so that onSessionChanged logs and emits pathChanged only on a real change.
    loggedPath_ = path();
    std::lock_guard lock(state_->mutex);
    // The handle is empty while the portal does not serve yet, so portal signals are ignored until
    // onSessionChanged sets one.
    state_->session = inUse() ? session_.sessionHandle() : QString();
}

PortalClipboard::~PortalClipboard() {
    // The signals are disconnected before the thread stops, so no transfer is queued to a server
    // that is going away. wait() blocks until any transfer in progress has returned.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(kService, kObject, kInterface, "SelectionTransfer", server_,
                   SLOT(onTransfer(QDBusObjectPath, QString, uint)));
    bus.disconnect(kService, kObject, kInterface, "SelectionOwnerChanged", server_,
                   SLOT(onOwnerChanged(QDBusObjectPath, QVariantMap)));
    thread_.quit();
    thread_.wait();
}

bool PortalClipboard::inUse() const {
    // Both conditions are needed: a granted clipboard without a session handle, as after the
    // desktop closed the session, still falls back.
    return session_.clipboardEnabled() && !session_.sessionHandle().isEmpty();
}

std::string PortalClipboard::path() const {
    return inUse() ? kPath : fallbackPath_;
}

void PortalClipboard::onSessionChanged() {
    {
        std::lock_guard lock(state_->mutex);
        // A new or vanished handle drops the content and the offered types, because they belonged
        // to the old session and a transfer for the new one must not serve them.
        const QString handle = inUse() ? session_.sessionHandle() : QString();
        if (handle != state_->session) {
            state_->session = handle;
            state_->content.clear();
            state_->offered.reset();
        }
    }
    const std::string now = path();
    if (now != loggedPath_) {
        loggedPath_ = now;
        DebugLog::log("Clipboard: using " + now);
        emit pathChanged();
    } else if (!inUse() && session_.consent() != PortalKeyPoster::Consent::pending) {
        DebugLog::log("Clipboard: the RemoteDesktop session came without the clipboard; still " +
                      now);
    }
}

bool PortalClipboard::announce(const QStringList& types) {
    {
        // Only the owner notice that answers this announcement counts; it may arrive on the
        // transfer thread before SetSelection's reply does.
        std::lock_guard lock(state_->mutex);
        state_->sessionOwns = false;
    }
    const QDBusMessage reply = clipboardCall(
        "SetSelection", {QVariant::fromValue(QDBusObjectPath(session_.sessionHandle())),
                         QVariantMap{{"mime_types", types}}});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        DebugLog::log("Clipboard: SetSelection failed: " + reply.errorMessage().toStdString());
        return false;
    }
    std::lock_guard lock(state_->mutex);
    // Recorded from the announcement itself, so offeredTypes reflects this write even before the
    // owner notice arrives.
    state_->offered = types;
    return true;
}

bool PortalClipboard::portalNamesQuilloOwnerOf(const QStringList& types) {
    QElapsedTimer waited;
    waited.start();
    // Checks every 10 ms, which with kOwnerNoticeMs at 500 comes to about 50 checks. The types
    // must match the announced list exactly and in the same order.
    while (true) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->sessionOwns && state_->offered == types) {
                return true;
            }
        }
        if (waited.elapsed() >= kOwnerNoticeMs) {
            return false;
        }
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
}

std::optional<QByteArray> PortalClipboard::read(const QString& mimeType) {
    const QDBusMessage reply =
        clipboardCall("SelectionRead",
                      {QVariant::fromValue(QDBusObjectPath(session_.sessionHandle())), mimeType});
    // Returns none on an error reply, an invalid descriptor, or a read that runs past kTimeoutMs.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return std::nullopt;
    }
    const auto fd = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) {
        return std::nullopt;
    }
    return readAll(fd.fileDescriptor());
}

std::optional<QStringList> PortalClipboard::offeredTypes() {
    std::lock_guard lock(state_->mutex);
    return state_->offered;
}

bool PortalClipboard::writeItems(const std::vector<ClipboardItem>& items) {
    if (!inUse()) {
        return fallback_->writeItems(items);
    }
    // An empty first item clears the clipboard and counts as success; an empty list also clears it
    // but returns false.
    if (items.empty() || items.front().empty()) {
        clear();
        return !items.empty();
    }
    if (items.size() > 1) {
        DebugLog::log("Clipboard: the portal clipboard holds one item; writing the first of " +
                      std::to_string(items.size()));
    }
    std::vector<std::pair<QString, QByteArray>> content;
    // The first bytes given for a type win, and any later entry of the same type is dropped.
    auto add = [&content](const QString& type, const QByteArray& bytes) {
        if (std::none_of(content.begin(), content.end(),
                         [&type](const auto& entry) { return entry.first == type; })) {
            content.emplace_back(type, bytes);
        }
    };
    std::optional<std::pair<QString, QByteArray>> check;
    // Example: an item with text/plain "a" and text/html "<b>a</b>" gives three entries, the UTF-8
    // text name and the bare text name both holding "a" plus the HTML. The check then reads back
    // "a" under the UTF-8 name.
    for (const auto& [type, bytes] : items.front()) {
        const QByteArray data = QByteArray::fromStdString(bytes);
        if (isPlainText(type)) {
            add(kUtf8TextType, data);
            add(kPlainTextType, data);
            if (!check) {
                check.emplace(kUtf8TextType, data);
            }
        } else {
            add(QString::fromStdString(type), data);
        }
    }
    // When there is no text, the first stored type is the one read back.
    if (!check) {
        check = content.front();
    }
    QStringList types;
    for (const auto& entry : content) {
        types << entry.first;
    }
    {
        // Ready to serve before the clipboard is announced: a paste may come at once.
        std::lock_guard lock(state_->mutex);
        state_->content = std::move(content);
    }
    if (!announce(types)) {
        return false;
    }
    // As another application would read it, through the compositor.
    const std::optional<QByteArray> back = read(check->first);
    if (!back) {
        // Some compositors refuse a session the read of its own selection; the owner notice
        // then is the only word on what the clipboard holds.
        if (portalNamesQuilloOwnerOf(types)) {
            DebugLog::log(
                "Clipboard: the portal does not read Quillo's own content back; "
                "confirmed by its owner notice");
            return true;
        }
        DebugLog::log("Clipboard: portal write not confirmed: no read-back and no owner notice");
        return false;
    }
    // Any difference from the bytes written counts as a failed write.
    if (*back != check->second) {
        DebugLog::log("Clipboard: portal write not confirmed by read-back");
        return false;
    }
    return true;
}

void PortalClipboard::setPlainText(const std::string& text) {
    // Writes one item with one plain-text entry and does not report whether the write was
    // confirmed.
    writeItems({{{kPlainTextType, text}}});
}

std::optional<std::string> PortalClipboard::plainText() {
    if (!inUse()) {
        return fallback_->plainText();
    }
    const std::optional<QStringList> offered = offeredTypes();
    // Before the first owner change the types are unknown: the text types are tried blind.
    for (const char* wanted : {kUtf8TextType, kPlainTextType, "UTF8_STRING"}) {
        if (!offered || offered->contains(wanted)) {
            if (const std::optional<QByteArray> bytes = read(wanted)) {
                return bytes->toStdString();
            }
        }
    }
    return std::nullopt;
}

std::vector<std::vector<std::string>> PortalClipboard::itemTypes() {
    if (!inUse()) {
        return fallback_->itemTypes();
    }
    std::vector<std::string> types;
    // Uses the types from the last owner notice or announcement, minus the protocol names. Before
    // either exists, a successful text read stands for a single text type.
    if (const std::optional<QStringList> offered = offeredTypes()) {
        for (const QString& type : *offered) {
            if (!isProtocolType(type)) {
                types.push_back(type.toStdString());
            }
        }
    } else if (plainText()) {
        types.push_back(kUtf8TextType);
    }
    if (types.empty()) {
        return {};
    }
    // Returns at most one item, matching the single item that writeItems writes.
    return {types};
}

std::optional<std::string> PortalClipboard::data(std::size_t item, const std::string& type) {
    if (!inUse()) {
        return fallback_->data(item, type);
    }
    // Only item 0 exists here, and an empty read is treated like no data.
    if (item != 0) {
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = read(QString::fromStdString(type));
    if (!bytes || bytes->isEmpty()) {
        return std::nullopt;
    }
    return bytes->toStdString();
}

void PortalClipboard::clear() {
    if (!inUse()) {
        fallback_->clear();
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->content.clear();
    }
    // Announcing no types withdraws the offer; the result is not checked.
    announce({});
}

bool PortalClipboard::setPrimarySelection(const std::string& text) {
    // Always uses the fallback, even while the portal serves the clipboard.
    return fallback_->setPrimarySelection(text);
}
