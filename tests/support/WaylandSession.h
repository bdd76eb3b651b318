#pragma once

// A private headless Wayland desktop for one test, with its own session D-Bus and the
// accessibility bus switched on:
//   sway   on the headless backend with the pixman renderer and no input devices, and a
//          virtual keyboard standing in for the user's (a seat without any keyboard gives no
//          window the keyboard focus, which no real desktop does); needs sway and wtype;
//   GNOME  gnome-shell --headless with a virtual monitor, with or without XWayland, on a
//          second private bus standing in for the system bus with a mocked logind (the shell
//          needs one); the desktop's real portals start on demand from the session bus, which
//          knows the session's desktop and Wayland socket. The test's hands there are a
//          GnomeHands. Needs gnome-shell and python3-dbusmock;
//   KWin   kwin_wayland --virtual (KDE Plasma 5.27), Wayland only, rendering with Mesa's
//          software rasteriser. Its installed binary carries a file capability that this
//          sandbox will not execute, so a plain copy (still named kwin_wayland: its platform
//          plugin checks the name) runs from the session's folder. The desktop portal is not
//          started on demand here: the test starts it (startPortal) when its case wants it, so
//          that a portal coming after Quillo can be played; its KDE backend and the rest start
//          on demand. Needs kwin-wayland, xdg-desktop-portal-kde and qtwayland5.
// All refuse to run as root, so when the test runs as root everything here runs as an
// unprivileged user created for it ("quillo-wl"); otherwise as the caller. Stopped in reverse
// order when the object goes away. Integration tests only.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testenv {

class WaylandSession {
public:
    enum class Desktop { sway, gnome, gnomeWaylandOnly, kwin };

    // `swayConfig`: lines added to the compositor's configuration, as a user would.
    explicit WaylandSession(const std::string& swayConfig = {});
    explicit WaylandSession(Desktop desktop);
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // False (with `error()` set) when a part of the session could not start.
    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    // What a program of this desktop sees: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, the session bus,
    // the session type and desktop name, PATH; the X display only where XWayland runs (GNOME
    // without --no-x11), and the stand-in system bus on GNOME.
    QProcessEnvironment environment() const;

    // A new folder owned by the session's user, inside the session's folder.
    std::filesystem::path userDir(const std::string& name) const;
    // Hands `path` (recursively) to the session's user, after the test wrote files there.
    void giveToUser(const std::filesystem::path& path) const;

    // Starts `program` as the session's user with exactly `env`; the process ends with the
    // session at the latest. With `logFile`, its output goes there rather than to pipes.
    QProcess* start(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& env, const std::filesystem::path& logFile = {});
    // Starts the desktop portal (xdg-desktop-portal) on the session bus where it is not
    // started on demand (KWin), and waits until it owns its name; false when it did not come.
    bool startPortal();
    // Whether `name` has an owner on the session bus (or, with "--system", the stand-in one).
    bool nameOwned(const char* name, const char* bus = "--session");

    // Ends the compositor, as a crash or a logout would; the rest of the session stays.
    void stopCompositor();

    // Runs `program` as the session's user to completion; its exit code, or -1.
    int run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
            QByteArray* out = nullptr, QByteArray* err = nullptr, int timeoutMs = 10000);

    // The compositor's own log so far, for a failure message.
    std::string compositorLog() const;

private:
    void start(const std::string& swayConfig);
    void wrap(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
              QString& wrappedProgram, QStringList& wrappedArguments) const;
    bool startSessionBus();
    bool startCompositor(const std::string& swayConfig);
    bool startGnomeShell();
    bool startKwin();
    void writeBusConfig(const std::filesystem::path& config, const std::filesystem::path& socket);
    bool waitForWaylandSocket(QProcess* compositor);

    Desktop desktop_ = Desktop::sway;
    std::filesystem::path dir_;
    std::filesystem::path runtime_;
    // The user's home where it is not the session's folder.
    std::filesystem::path home_;
    bool asOtherUser_ = false;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
    QString busAddress_;
    QString waylandDisplay_;
    QString xDisplay_;
    QString xAuthority_;
    QString systemBusAddress_;
    QProcess* compositor_ = nullptr;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QString error_;
};

}  // namespace testenv
