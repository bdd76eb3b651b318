#pragma once

// Global keys on Wayland through the desktop's global-shortcuts portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus). Wayland lets no application
// watch the keyboard, so Quillo binds one shortcut, "hold-to-talk"; the desktop asks the user
// which key triggers it and reports it pressed (Activated) and released (Deactivated). Those
// arrive as events of LinuxKey::holdToTalkShortcut.
//
// Some desktops send Activated again while the key is held (key repeat), which is ignored. A
// Deactivated can be lost (the desktop lost the key when the focus moved to a lock screen,
// say): a hold longer than holdTimeout() ends as a release would, so that a dictation does not
// record until the next press.

#include "platform/linux/GlobalKeySource.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class PortalShortcutSource : public QObject, public GlobalKeySource {
    Q_OBJECT

public:
    static constexpr const char* kShortcutId = "hold-to-talk";
    static constexpr std::chrono::milliseconds kDefaultHoldTimeout = std::chrono::minutes(5);

    // Null when the session bus has no portal with global shortcuts. Registers Quillo's
    // application id with the portal first, where the portal has a registry.
    static std::unique_ptr<PortalShortcutSource> open(
        std::chrono::milliseconds holdTimeout = kDefaultHoldTimeout);
    ~PortalShortcutSource() override;

    // Creates the portal session and binds the shortcut; both answers come later.
    bool start(Sink sink) override;
    void stop() override;
    GlobalKeyAccess access() const override { return GlobalKeyAccess::full; }
    std::string name() const override { return "global-shortcuts portal"; }

    // Whether the shortcut has been bound for this session.
    bool bound() const { return bound_; }
    std::chrono::milliseconds holdTimeout() const { return holdTimeout_; }

private:
    explicit PortalShortcutSource(std::chrono::milliseconds holdTimeout);
    QString requestPath(const QString& token) const;
    void awaitResponse(const QString& token,
                       void (PortalShortcutSource::*handler)(uint, const QVariantMap&));

private slots:
    void onRequestResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);

private:
    void onSessionCreated(uint response, const QVariantMap& results);
    void onShortcutsBound(uint response, const QVariantMap& results);
    void forward(const QDBusMessage& message, bool down);
    void deliver(bool down);

    Sink sink_;
    QString sessionHandle_;
    QString pendingRequest_;
    void (PortalShortcutSource::*pendingHandler_)(uint, const QVariantMap&) = nullptr;
    bool bound_ = false;
    bool held_ = false;
    std::chrono::milliseconds holdTimeout_;
    QTimer holdTimer_;
};
