#pragma once

// Global keys on Wayland through the desktop's global-shortcuts portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus). Wayland lets no application
// watch the keyboard, so Quillo binds one shortcut, "hold-to-talk"; the desktop asks the user
// which key triggers it and reports it pressed (Activated) and released (Deactivated). Those
// arrive as events of LinuxKey::holdToTalkShortcut.
//
// A second shortcut, "cancel-dictation", stands for Esc: Wayland gives no application the Esc
// pressed in another one, and binding Esc itself would take it from every application. It
// arrives as a press and release of Esc while a dictation runs.
//
// The desktop's answer decides whether the key works: a request the user declined, or a
// shortcut left without a key, means the hold-to-talk key is not heard (access() says
// unavailable, so the `quillo toggle` advice shows), and the key the user chose comes back as
// the desktop describes it (triggerDescription()), for the labels that name the key.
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
#include <functional>
#include <memory>

class PortalShortcutSource : public QObject, public GlobalKeySource {
    Q_OBJECT

public:
    static constexpr const char* kShortcutId = "hold-to-talk";
    static constexpr const char* kCancelShortcutId = "cancel-dictation";

    // Where the binding stands, as the desktop last answered.
    enum class Binding {
        waiting,    // asked; the desktop (or the user in its dialog) has not answered yet
        bound,      // bound, with a key
        declined,   // the user or the desktop refused the request
        noKey,      // accepted, but no key is assigned to hold-to-talk
        noBackend,  // the portal refused even a session: the desktop has no shortcuts backend
    };
    static constexpr std::chrono::milliseconds kDefaultHoldTimeout = std::chrono::minutes(5);

    // Null when the session bus has no portal with global shortcuts. Registers Quillo's
    // application id with the portal first, where the portal has a registry.
    static std::unique_ptr<PortalShortcutSource> open(
        std::chrono::milliseconds holdTimeout = kDefaultHoldTimeout);
    ~PortalShortcutSource() override;

    // Creates the portal session and binds the shortcut; both answers come later.
    bool start(Sink sink) override;
    void stop() override;
    // Until the desktop has answered the key is taken to work; it does not once the binding
    // is declined or left without a key.
    GlobalKeyAccess access() const override;
    std::string name() const override { return "global-shortcuts portal"; }
    std::string triggerDescription() const override { return trigger_; }
    bool refused() const override {
        return binding_ == Binding::declined || binding_ == Binding::noKey;
    }

    // Whether the shortcut has been bound for this session.
    bool bound() const { return binding_ == Binding::bound; }
    Binding binding() const { return binding_; }
    std::chrono::milliseconds holdTimeout() const { return holdTimeout_; }

signals:
    // The desktop answered (binding() changed).
    void bindingChanged();

private:
    explicit PortalShortcutSource(std::chrono::milliseconds holdTimeout);
    void setBinding(Binding binding);
    void callPortal(const QDBusMessage& call);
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
    void deliverCancel(bool down);

    Sink sink_;
    QString sessionHandle_;
    QString pendingRequest_;
    void (PortalShortcutSource::*pendingHandler_)(uint, const QVariantMap&) = nullptr;
    Binding binding_ = Binding::waiting;
    std::string trigger_;
    bool held_ = false;
    std::chrono::milliseconds holdTimeout_;
    QTimer holdTimer_;
};

class PortalWatch;

// The global key source chosen at start on Wayland when no global-shortcuts portal was there
// (yet): it listens through `fallback` (X11 under XWayland, or nothing) until the portal
// appears (PortalWatch), then through the portal's shortcut. A portal that refuses even a
// session (its backend was missing) or whose calls fail is dropped and looked for again later.
// Each new choice goes to the log. Main thread.
class LatePortalShortcutSource : public QObject, public GlobalKeySource {
    Q_OBJECT

public:
    using Open = std::function<std::unique_ptr<PortalShortcutSource>()>;

    // `fallback` may be null.
    LatePortalShortcutSource(std::unique_ptr<GlobalKeySource> fallback, Open open);
    ~LatePortalShortcutSource() override;

    // Listens through the fallback, if any, and waits for the portal: true even without one.
    bool start(Sink sink) override;
    void stop() override;
    GlobalKeyAccess access() const override;
    bool reportsFnKey() const override;
    std::string name() const override;
    std::string triggerDescription() const override;
    bool refused() const override;

    // The portal source found since start, or null.
    PortalShortcutSource* portal() const { return portal_.get(); }

private:
    GlobalKeySource* current() const;
    void probe();
    void onBindingChanged();

    std::unique_ptr<GlobalKeySource> fallback_;
    Open open_;
    std::unique_ptr<PortalShortcutSource> portal_;
    Sink sink_;
    bool started_ = false;
    bool fallbackRunning_ = false;
    PortalWatch* watch_ = nullptr;
};
