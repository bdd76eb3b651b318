#pragma once

// Paste chords on GNOME and KDE under Wayland, through the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop): the only way these desktops let a program press keys
// in another program's window. The desktop asks the user once whether Quillo may control the
// keyboard; the portal then takes key presses as evdev key codes (never key symbols, which a
// layout without them would drop), and Quillo sends only the paste chords this way, never the
// dictated text.
//
// One portal session serves the whole life of the process. Where the portal can remember the
// user's consent (xdg-desktop-portal 1.17 on), each granted Start hands out a restore token,
// good for one later session: it is stored and replaced by the next one. When the desktop
// ends the session (the user stopped it from the desktop's indicator, say), a new one is made
// with the stored token, without a dialog where the portal honours it. Main thread.
//
// The same session can carry the clipboard (org.freedesktop.portal.Clipboard, xdg-desktop-portal
// 1.17 on): asked for between CreateSession and Start, granted or not in Start's answer. The
// session is the clipboard's only door: PortalClipboard uses it through sessionHandle().

#include "platform/KeyPoster.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PortalKeyPoster : public QObject, public KeyPoster {
    Q_OBJECT

public:
    enum class Consent {
        pending,  // the session is being made, or the dialog waits for the user
        granted,  // chords can be sent
        refused,  // the user declined, or the portal refused the session
    };

    // Where the restore token lives between runs (the settings).
    struct TokenStore {
        std::function<QString()> load;
        std::function<void(const QString&)> save;
    };

    // The evdev key codes of one chord, in the order they are pressed.
    static std::vector<int> keyCodes(KeyChord chord);

    // Null when the session bus has no RemoteDesktop portal that can send keys. With
    // `withClipboard`, each session also asks for the clipboard where the portal has the
    // Clipboard interface.
    static std::unique_ptr<PortalKeyPoster> open(TokenStore tokens, bool withClipboard = false);
    ~PortalKeyPoster() override;

    // Makes the portal session (the desktop may show its consent dialog now). Answers come
    // later; consentChanged() tells.
    void begin();

    bool available() override { return consent_ == Consent::granted; }
    bool postChord(KeyChord chord, int delayMs, int gapMs) override;
    std::optional<std::string> refusal() override;

    Consent consent() const { return consent_; }
    // Whether the refusal came from a portal call that failed (the portal went, or its backend
    // was missing), rather than from the user or the desktop's answer.
    bool unreachable() const { return unreachable_; }
    // The consent as the settings page and onboarding show it, in Russian.
    QString consentText() const;

    // Whether the portal has the Clipboard interface and the sessions ask for it.
    bool clipboardOffered() const { return clipboardOffered_; }
    // Whether the running session was granted the clipboard.
    bool clipboardEnabled() const { return clipboardEnabled_; }
    // The running session's object path; empty between sessions.
    const QString& sessionHandle() const { return sessionHandle_; }

signals:
    void consentChanged();
    // The clipboard was granted, or went with its session, or a Start answered without it.
    void clipboardChanged();

private:
    PortalKeyPoster(TokenStore tokens, bool clipboardOffered);
    using Handler = void (PortalKeyPoster::*)(uint, const QVariantMap&);
    void ask(const QString& method, const QList<QVariant>& arguments, const QString& token,
             Handler handler);
    void setConsent(Consent consent);
    void onSessionCreated(uint response, const QVariantMap& results);
    void onDevicesSelected(uint response, const QVariantMap& results);
    void start();
    void setClipboardEnabled(bool enabled);
    void onStarted(uint response, const QVariantMap& results);
    void sendKey(int keyCode, bool down);

private slots:
    void onResponse(uint response, const QVariantMap& results);
    void onSessionClosed(const QVariantMap& details);

private:
    TokenStore tokens_;
    Consent consent_ = Consent::pending;
    bool unreachable_ = false;
    bool clipboardOffered_ = false;
    bool clipboardEnabled_ = false;
    QString sessionHandle_;
    QString pendingRequest_;
    Handler pendingHandler_ = nullptr;
};

class PortalWatch;

// The key poster chosen at start on a desktop whose RemoteDesktop portal was not (yet) there:
// it posts through `fallback` until the portal appears (PortalWatch), then through a portal
// session made with `open`, once the desktop grants it. A portal whose calls fail is dropped
// and looked for again later. Each new choice goes to the log. Main thread.
class LatePortalKeyPoster : public QObject, public KeyPoster {
    Q_OBJECT

public:
    using Open = std::function<std::unique_ptr<PortalKeyPoster>()>;

    LatePortalKeyPoster(std::unique_ptr<KeyPoster> fallback, std::string fallbackPath, Open open);
    ~LatePortalKeyPoster() override;

    bool available() override;
    bool postChord(KeyChord chord, int delayMs, int gapMs) override;
    bool tapUnboundKey() override;
    std::optional<std::string> refusal() override;

    // The portal found since start, or null.
    PortalKeyPoster* portal() const { return portal_.get(); }
    // The pause before the next look after a failed call.
    std::chrono::milliseconds nextPause() const;

signals:
    // The portal was found, or dropped.
    void portalChanged();

private:
    bool usingPortal() const;
    void probe();
    void onConsentChanged();

    std::unique_ptr<KeyPoster> fallback_;
    std::string fallbackPath_;
    Open open_;
    std::unique_ptr<PortalKeyPoster> portal_;
    PortalWatch* watch_ = nullptr;
};
