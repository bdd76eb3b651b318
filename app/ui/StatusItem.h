#pragma once

// The tray icon: a microphone that shows what the controller and the selected engine are
// doing, and a menu with a status line and "Выход". Main thread.

#include "core/AppController.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The icon the tray shows for a controller state and, while idle, the engine state.
enum class StatusSymbol { mic, micRecording, micSlash, waveform, micBadgePlus };
StatusSymbol statusSymbol(const AppController::State& controller, const ModelState& engine);

// The first line of the menu.
QString statusText(const AppController::State& controller, const ModelState& engine);

class StatusItem : public QObject {
    Q_OBJECT

public:
    // `engineState` returns the selected engine's model state whenever it is asked.
    StatusItem(const AppController& controller, std::function<ModelState()> engineState,
               QObject* parent = nullptr);
    ~StatusItem() override;

    // Shows the icon when the desktop has a tray; false when it has none.
    bool show();
    // Re-reads the states; call when the controller, an engine or the settings change.
    void refresh();

signals:
    void quitRequested();

private:
    const AppController& controller_;
    std::function<ModelState()> engineState_;
    std::unique_ptr<QMenu> menu_;
    QAction* statusLine_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
};
