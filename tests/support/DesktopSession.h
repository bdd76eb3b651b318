#pragma once

// A private desktop for one test: Xvfb on a free display, and on request a window manager
// (openbox), a system tray (trayer) and a session D-Bus. Everything is stopped, in reverse
// order, when the object goes away. Integration tests only.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <vector>

namespace testenv {

class DesktopSession {
public:
    struct Options {
        bool windowManager = false;
        bool tray = false;
        bool sessionBus = false;
        // Switches the accessibility bus on (org.a11y.Status IsEnabled); implies sessionBus.
        bool accessibility = false;
    };

    explicit DesktopSession(Options options);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // False (with `error()` set) when Xvfb or a requested helper could not start.
    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    // ":N" of the private display.
    const QString& display() const { return display_; }
    // The calling process's environment with DISPLAY (and the session bus) of this desktop.
    QProcessEnvironment environment() const;

    // Starts a helper program that lives as long as the session (stopped with it).
    QProcess* startHelper(const QString& program, const QStringList& arguments);

private:
    bool startXvfb();
    bool startSessionBus();
    bool enableAccessibility();

    std::vector<std::unique_ptr<QProcess>> processes_;
    QString display_;
    QString busAddress_;
    QString error_;
};

// The desktop that a program linked with test_gui_main runs on: its DISPLAY and session bus
// are this process's own, and a QApplication runs on it. Aborts in other programs.
DesktopSession& sharedDesktop();

// Runs a program to completion (at most `timeoutMs`), returning its exit code, or -1.
int runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
               QByteArray* out = nullptr, QByteArray* err = nullptr, int timeoutMs = 10000);

}  // namespace testenv
