#pragma once

// The latest answers of the system checks (SystemProbe), kept for the settings page and
// onboarding. The checks run on a worker of this object, one round at a time; a refresh
// asked for while a round runs is run once after it. Results are posted back and published
// on the main thread. Main thread.

#include "platform/KeyEventMonitors.h"
#include "platform/SystemProbe.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

struct SystemReport {
    AccessibilityProbe accessibility;
    // None until a round with the capture test has run.
    std::optional<CaptureProbe> capture;
    SoundServerProbe soundServer;
    PastePathProbe pastePath;
    InputDeviceProbe inputDevices;
    // At least one round has finished.
    bool known = false;
};

class SystemStatus : public QObject {
    Q_OBJECT

public:
    explicit SystemStatus(std::shared_ptr<SystemProbe> probe, QObject* parent = nullptr);
    ~SystemStatus() override;

    const SystemReport& report() const { return report_; }
    // A round is running or waiting.
    bool checking() const { return running_; }

    // Runs every check again; `withCapture` also records briefly from the microphone, which
    // the cheap rounds leave out so that a desktop's recording indicator does not blink.
    void refresh(bool withCapture = false);
    // Switches the accessibility bus on, then checks again. A failure is told by
    // accessibilityFailed().
    void enableAccessibility();

signals:
    // A round finished (whether or not anything changed).
    void changed();
    void accessibilityFailed(const QString& why);

private:
    struct Round {
        bool withCapture = false;
        bool enableAccessibility = false;
    };
    void start(Round round);
    void finish(SystemReport report, std::optional<std::string> enableFailure);

    std::shared_ptr<SystemProbe> probe_;
    SystemReport report_;
    bool running_ = false;
    std::optional<Round> pending_;
    // Last member: destroyed first, so a running round ends while the rest still exists.
    QThreadPool pool_;
};

// ---- What the pages say about each check, in Russian ----

enum class StatusLevel { ok, warning, missing, unknown };

struct StatusLine {
    StatusLevel level = StatusLevel::unknown;
    QString text;
};

// The accessibility bus, with the desktop's own switch where it has one.
StatusLine accessibilityLine(const SystemReport& report);
// The global key source in use (`sourceName` as the key monitors name it) and, when it cannot
// see keys typed into other applications, what is missing. `refused`: the desktop or the user
// refused the key in the desktop's shortcut dialog.
StatusLine keySourceLine(GlobalKeyAccess access, const std::string& sourceName,
                         const SystemReport& report, bool refused = false);
StatusLine soundServerLine(const SystemReport& report);
StatusLine microphoneLine(const SystemReport& report);
StatusLine pastePathLine(const SystemReport& report);
// What keeps the input devices from this user, empty when nothing does or there are none.
QString inputDeviceAdvice(const InputDeviceProbe& devices);
