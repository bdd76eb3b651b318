#pragma once

// The tray icon: a microphone that shows what the controller and the selected engine are
// doing, and a menu with a status line and "Выход". Main thread.

#include "core/AppController.h"
#include "core/TranscriberSelector.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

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
    // Follows the controller's state and the selected engine's; both outlive the item.
    StatusItem(const AppController& controller, const TranscriberSelector& engines,
               QObject* parent = nullptr);
    ~StatusItem() override;

    // Shows the icon when the desktop has a tray; false when it has none.
    bool show();
    // Re-reads the states and redraws what changed (the icon only when its symbol did).
    void refresh();

signals:
    void quitRequested();

private:
    const AppController& controller_;
    const TranscriberSelector& engines_;
    std::optional<StatusSymbol> shownSymbol_;
    std::unique_ptr<QMenu> menu_;
    QAction* statusLine_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
};
