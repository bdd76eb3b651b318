#pragma once

// The clipboard through the desktop portal (org.freedesktop.portal.Clipboard), for GNOME and
// KDE under Wayland, where a program without the keyboard focus cannot set the clipboard
// through its toolkit. The clipboard rides on the RemoteDesktop session that PortalKeyPoster
// keeps, and only once the desktop granted it there; until then, and when it is refused or the
// portal predates the interface, `fallback` serves (the data-control tools, Quillo's own X11
// connection, or Qt's clipboard), and each change of path goes to the debug log.
//
// The portal clipboard is a conversation: SetSelection only announces the types Quillo has;
// each paste elsewhere arrives as SelectionTransfer, answered by writing the bytes into the
// descriptor SelectionWrite returns. Those answers come on a thread of their own, so that the
// main thread may wait for a read of the clipboard (SelectionRead, which the compositor turns
// into a transfer from Quillo itself while Quillo owns it) without starving its own transfer.
// Every write is read back this way; a portal that will not read a session's own content
// back confirms the write by naming Quillo the owner of exactly the types announced. The
// Clipboard calls are for the main thread.

#include "platform/Clipboard.h"

#include <QByteArray>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class PortalKeyPoster;

// What the transfers serve and what the portal said of the clipboard: shared by the main
// thread and the transfer thread.
struct PortalClipboardState {
    std::mutex mutex;
    QString session;
    // Quillo's content by type while Quillo owns the clipboard.
    std::vector<std::pair<QString, QByteArray>> content;
    // The types the clipboard offers, as the last owner change told; none before the first.
    std::optional<QStringList> offered;
    // Whether the last owner change named Quillo's session the owner.
    bool sessionOwns = false;
};

// Answers the portal's transfers; lives on the transfer thread.
class PortalClipboardServer : public QObject {
    Q_OBJECT

public:
    explicit PortalClipboardServer(std::shared_ptr<PortalClipboardState> state)
        : state_(std::move(state)) {}

public slots:
    void onTransfer(const QDBusObjectPath& session, const QString& mimeType, uint serial);
    void onOwnerChanged(const QDBusObjectPath& session, const QVariantMap& options);

private:
    std::shared_ptr<PortalClipboardState> state_;
};

class PortalClipboard : public QObject, public Clipboard {
    Q_OBJECT

public:
    // The longest wait for the portal or for the clipboard's bytes.
    static constexpr int kTimeoutMs = 2000;
    // The longest wait for the owner notice that answers an announcement.
    static constexpr int kOwnerNoticeMs = 500;
    static constexpr const char* kPath = "the Clipboard portal (RemoteDesktop session)";

    // `session` must outlive this; `fallbackPath` names the fallback for the log and the
    // settings page.
    PortalClipboard(PortalKeyPoster& session, std::unique_ptr<Clipboard> fallback,
                    std::string fallbackPath);
    ~PortalClipboard() override;

    // Whether the portal serves the clipboard now (else the fallback does).
    bool inUse() const;
    // The clipboard path now in use, for the log and the settings page.
    std::string path() const;

    void setPlainText(const std::string& text) override;
    std::optional<std::string> plainText() override;
    std::vector<std::vector<std::string>> itemTypes() override;
    std::optional<std::string> data(std::size_t item, const std::string& type) override;
    void clear() override;
    bool writeItems(const std::vector<ClipboardItem>& items) override;
    // The portal has no primary selection: the fallback's, where it has one.
    bool setPrimarySelection(const std::string& text) override;

signals:
    void pathChanged();

private:
    void onSessionChanged();
    bool announce(const QStringList& types);
    std::optional<QByteArray> read(const QString& mimeType);
    // Waits up to kOwnerNoticeMs for the portal to name Quillo's session the owner of `types`.
    bool portalNamesQuilloOwnerOf(const QStringList& types);
    std::optional<QStringList> offeredTypes();

    PortalKeyPoster& session_;
    std::unique_ptr<Clipboard> fallback_;
    std::string fallbackPath_;
    std::string loggedPath_;
    std::shared_ptr<PortalClipboardState> state_ = std::make_shared<PortalClipboardState>();
    QThread thread_;
    PortalClipboardServer* server_ = nullptr;
};
