#pragma once

// The tray icon: a microphone that shows what the controller and the selected engine are
// doing, and its menu: the status line, the last dictation, the four pages of the main
// window and "Выход". Each time the menu is about to show, the selected engine is asked to
// load its model. Main thread.

#include "core/AppController.h"
#include "core/TranscriberSelector.h"
#include "ui/WindowOpener.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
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
    // What the menu's entries do.
    struct Actions {
        std::function<void(const TranscriptionRecord&)> openRecord;
        std::function<void(MainTab)> openMain;
    };

    // Follows the controller's state and the selected engine's; both outlive the item.
    StatusItem(const AppController& controller, const TranscriberSelector& engines, Actions actions,
               QObject* parent = nullptr);
    ~StatusItem() override;

    // Shows the icon when the desktop has a tray; false when it has none.
    bool show();
    // Re-reads the states and redraws what changed (the icon only when its symbol did).
    void refresh();

    QMenu* menu() const { return menu_.get(); }
    // The menu's entries that a window offers in its place where the desktop has no tray:
    // the status line (disabled, its text following the state), "Открыть последнюю запись…"
    // and "Выход".
    QAction* statusLine() const { return statusLine_; }
    QAction* openLastAction() const { return openLast_; }
    QAction* quitAction() const { return quit_; }
    // The icon's symbol as last drawn, and how many times it was drawn.
    StatusSymbol shownSymbol() const { return *shownSymbol_; }
    int iconDraws() const { return iconDraws_; }

signals:
    void quitRequested();

private:
    const AppController& controller_;
    const TranscriberSelector& engines_;
    std::optional<StatusSymbol> shownSymbol_;
    std::unique_ptr<QMenu> menu_;
    Actions actions_;
    QAction* statusLine_ = nullptr;
    QAction* openLast_ = nullptr;
    QAction* quit_ = nullptr;
    int iconDraws_ = 0;
    QSystemTrayIcon* tray_ = nullptr;
};
