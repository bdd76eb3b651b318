#pragma once

// Key monitors on Linux. Global monitors are served by one GlobalKeySource, started when the
// first global monitor is installed and stopped after the last one is removed; local
// monitors by an event filter on the application, which sees the keys sent to Quillo's own
// windows. Main thread.

#include "platform/KeyEventMonitors.h"
#include "platform/linux/GlobalKeySource.h"

#include <QObject>

#include <map>
#include <memory>

class LinuxKeyEventMonitors : public QObject, public KeyEventMonitors {
    Q_OBJECT

public:
    // `source` may be null: then no global monitor can be installed.
    explicit LinuxKeyEventMonitors(std::unique_ptr<GlobalKeySource> source,
                                   QObject* parent = nullptr);
    ~LinuxKeyEventMonitors() override;

    Token addGlobalKeyDownMonitor(std::function<void(const KeyEvent&)> handler) override;
    Token addLocalKeyDownMonitor(std::function<bool(const KeyEvent&)> handler) override;
    Token addGlobalModifierMonitor(std::function<void(const KeyEvent&)> handler) override;
    Token addLocalModifierMonitor(std::function<void(const KeyEvent&)> handler) override;
    void removeMonitor(Token token) override;

    GlobalKeyAccess globalAccess() override;
    bool reportsFnKey() override;
    std::string globalSourceName() override;
    std::string globalTriggerDescription() override;
    bool globalKeyRefused() override;

    // Hands one key event to the monitors as the global source (or, local, as the
    // application) would. Returns true when a local monitor consumed it.
    void dispatchGlobal(const KeyEvent& event);
    bool dispatchLocal(const KeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool dispatchLocalKeyDown(const KeyEvent& event);
    bool ensureGlobalSource();
    void stopGlobalSourceIfUnused();

    std::unique_ptr<GlobalKeySource> source_;
    bool sourceRunning_ = false;
    bool filterInstalled_ = false;
    Token next_ = 0;
    std::map<Token, std::function<void(const KeyEvent&)>> globalDown_;
    std::map<Token, std::function<void(const KeyEvent&)>> globalFlags_;
    std::map<Token, std::function<bool(const KeyEvent&)>> localDown_;
    std::map<Token, std::function<void(const KeyEvent&)>> localFlags_;
    ModifierTracker localModifiers_;
};
