/*
 * Builds a private X desktop step by step: Xvfb first, then on request a session dbus-daemon, the
 * accessibility bus, openbox and trayer. It stops at the first step that fails and leaves `error_`
 * set. Every process it starts is owned by `processes_`, and the destructor stops them newest
 * first. `environment()` gives child programs this desktop's DISPLAY and bus address, so helpers
 * can only be started once `startXvfb` has filled `display_`. `runProgram` is the one-shot
 * counterpart for short commands such as xprop and dbus-send.
 */
#include "support/DesktopSession.h"

#include "support/TestEnvironment.h"

#include <QThread>

#include <csignal>

namespace testenv {

DesktopSession::DesktopSession(Options options) {
    if (!startXvfb()) {
        return;
    }
    // Accessibility forces the session bus, because `enableAccessibility` sends its request on
    // that bus.
    if ((options.sessionBus || options.accessibility) && !startSessionBus()) {
        return;
    }
    if (options.accessibility && !enableAccessibility()) {
        return;
    }
    if (options.windowManager) {
        // On failure `startHelper` has already set `error_`, so returning here leaves `ok()`
        // false.
        QProcess* wm = startHelper("openbox", {"--sm-disable"});
        if (!wm) {
            return;
        }
        // A window mapped before the manager has taken the screen is focused by nobody once it
        // has, so a test's first window would wait for a focus that never comes.
        const bool managing = waitUntil(
            [this] {
                QByteArray out;
                // Exit status 0 plus "window id #" in the output means the root window carries the
                // manager's check property; this is polled for up to 10 seconds.
                return runProgram("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, environment(),
                                  &out) == 0 &&
                       out.contains("window id #");
            },
            std::chrono::seconds(10));
        if (!managing) {
            error_ = "the window manager did not take the screen";
            return;
        }
    }
    if (options.tray) {
        QProcess* tray =
            startHelper("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                                   "--height", "24", "--SetDockType", "true"});
        if (!tray) {
            return;
        }
    }
}

DesktopSession::~DesktopSession() {
    // Helpers are stopped before the bus and Xvfb that were started before them. Each gets
    // terminate and 3 s to exit, then kill and 1 s more.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        QProcess& p = **it;
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(3000)) {
                p.kill();
                p.waitForFinished(1000);
            }
        }
    }
}

bool DesktopSession::startXvfb() {
    auto xvfb = std::make_unique<QProcess>();
    // -displayfd makes Xvfb pick a free display and print its number when it is ready.
    // -noreset: by default the server resets when its last client leaves, and a test that
    // connects again during the reset (between two cases, on a busy machine) is refused.
    xvfb->setProcessChannelMode(QProcess::SeparateChannels);
    xvfb->start("Xvfb",
                {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    if (!xvfb->waitForStarted(5000)) {
        error_ = "Xvfb did not start";
        return false;
    }
    QByteArray number;
    // Polls up to 100 times at 100 ms each, about 10 s, until a full line has arrived. For
    // example, output "12\n" becomes display ":12" after trimming.
    for (int i = 0; i < 100 && !number.contains('\n'); ++i) {
        xvfb->waitForReadyRead(100);
        number += xvfb->readAllStandardOutput();
    }
    // On failure the process is not stored, so the unique_ptr discards it when this function
    // returns.
    if (!number.contains('\n')) {
        error_ = "Xvfb did not report its display";
        return false;
    }
    display_ = ":" + QString::fromLatin1(number.trimmed());
    processes_.push_back(std::move(xvfb));
    return true;
}

bool DesktopSession::startSessionBus() {
    auto bus = std::make_unique<QProcess>();
    // DISPLAY is already set from `startXvfb`; `busAddress_` is still empty here.
    bus->setProcessEnvironment(environment());
    bus->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus->waitForStarted(5000)) {
        error_ = "dbus-daemon did not start";
        return false;
    }
    QByteArray address;
    // With --print-address=1 the daemon writes its address as one line on stdout, read with the
    // same 10 s polling as Xvfb's display.
    for (int i = 0; i < 100 && !address.contains('\n'); ++i) {
        bus->waitForReadyRead(100);
        address += bus->readAllStandardOutput();
    }
    if (!address.contains('\n')) {
        error_ = "dbus-daemon did not report its address";
        return false;
    }
    busAddress_ = QString::fromLatin1(address.trimmed());
    processes_.push_back(std::move(bus));
    return true;
}

bool DesktopSession::enableAccessibility() {
    // Setting the property starts the accessibility bus launcher through bus activation.
    QByteArray err;
    const int status =
        runProgram("dbus-send",
                   {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                    "string:IsEnabled", "variant:boolean:true"},
                   environment(), nullptr, &err);
    if (status != 0) {
        error_ = "could not switch the accessibility bus on: " + QString::fromUtf8(err);
        return false;
    }
    return true;
}

QProcessEnvironment DesktopSession::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // WAYLAND_DISPLAY is removed so that children use this X display rather than a Wayland one
    // from the caller's environment.
    env.insert("DISPLAY", display_);
    env.remove("WAYLAND_DISPLAY");
    // Without a private bus, the caller's own DBUS_SESSION_BUS_ADDRESS stays in place.
    if (!busAddress_.isEmpty()) {
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    }
    return env;
}

QProcess* DesktopSession::startHelper(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    // The helper's stderr goes to the test's stderr, and its stdout is discarded.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) {
        error_ = program + " did not start";
        return nullptr;
    }
    processes_.push_back(std::move(process));
    // The pointer stays valid until the destructor, because `processes_` owns the process.
    return processes_.back().get();
}

int runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
               QByteArray* out, QByteArray* err, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    // If the program fails to start or runs past `timeoutMs`, it is killed and -1 is returned, and
    // `out` and `err` are left untouched.
    if (!p.waitForStarted(5000) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (out) {
        *out = p.readAllStandardOutput();
    }
    if (err) {
        *err = p.readAllStandardError();
    }
    // A crash also yields -1, the same as a timeout; otherwise the program's own exit code is
    // returned.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace testenv
