#pragma once

// Quillo on the session bus. The bus name makes Quillo a single instance (the bus releases it
// when the owner dies, so no stale claim survives a crash), and the object behind it lets the
// desktop drive the running Quillo: another `quillo` starting asks it to show its window, and
// a desktop shortcut running `quillo toggle` dictates where no global key source works.
// Main thread.
//
// Interface io.github.quillo.Quillo at /io/github/quillo/Quillo:
//   ShowWindow(s tab)   "dashboard", "history", "dictionary", "settings", or "" for the last tab
//   StartDictation()    the press of the hold-to-talk key
//   StopDictation()     its release
//   ToggleDictation()   release while recording, press otherwise
//   CancelDictation()   Esc
//   Quit()              ends Quillo, as the menu's "Выход" does (a desktop without a tray has
//                       no menu to choose it from)
//   State (s, read)     "idle", "recording", "transcribing", "complete" or "error";
//                       every change is announced with
//                       org.freedesktop.DBus.Properties.PropertiesChanged

#include "core/AppController.h"
#include "platform/ApplicationId.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

inline constexpr char kBusObjectPath[] = "/io/github/quillo/Quillo";
inline constexpr char kBusInterface[] = "io.github.quillo.Quillo";

// The tab names ShowWindow takes, in the order of the main window's tabs.
const QStringList& busTabNames();

// The controller's state as the State property gives it: the case name, without payload.
QString busStateName(const AppController::State& state);

class ApplicationBus : public QObject {
    Q_OBJECT

public:
    // What the interface's methods do in this process. Each is called on the main thread.
    struct Actions {
        std::function<void(const QString& tab)> showWindow;  // a name of busTabNames(), or ""
        std::function<void()> startDictation;
        std::function<void()> stopDictation;
        std::function<void()> toggleDictation;
        std::function<void()> cancelDictation;
        std::function<void()> quit;
    };

    enum class Claim {
        claimed,  // this process owns the name and serves the interface
        taken,    // another process owns it
        noBus     // no session bus: nothing is served and nothing is known of other instances
    };

    explicit ApplicationBus(QDBusConnection connection, QObject* parent = nullptr);
    // Releases the name and withdraws the object.
    ~ApplicationBus() override;

    // Exports the object, then asks for the name without queueing. The object goes first so
    // that a call arriving the moment the name is ours finds it; calls are handed to the main
    // thread, so they run once the event loop does, after start-up has set the actions.
    Claim claim();
    // Why the last claim() gave noBus.
    const QString& failure() const { return failure_; }
    const QDBusConnection& connection() const { return connection_; }

    void setActions(Actions actions);
    // Sets the State property; a change of name is announced on the bus.
    void setState(const QString& state);
    const QString& state() const { return state_; }

    // Called by the exported object.
    // Empty on success, else the reason the tab was refused.
    std::optional<QString> showWindow(const QString& tab);
    bool run(const std::function<void()> Actions::*action);

private:
    QDBusConnection connection_;
    Actions actions_;
    QString state_ = QStringLiteral("idle");
    QString failure_;
    bool exported_ = false;
    bool owner_ = false;
};

// The result of calling a method of the running Quillo.
struct BusCallResult {
    enum class Kind { ok, notRunning, noBus, failed };
    Kind kind = Kind::ok;
    std::string message;  // notRunning / noBus / failed: the bus's reason
};

// Calls `method` of the interface with `arguments` on the process that owns the name. Never
// starts Quillo through bus activation; waits at most `timeoutMs` for the answer.
BusCallResult callRunningQuillo(QDBusConnection connection, const QString& method,
                                const QVariantList& arguments = {}, int timeoutMs = 5000);
