/*
 * Turns the controller's state and the selected engine's model state into a tray symbol and a menu
 * status line, and builds the tray icon with its menu. The constructor fills the menu, ties the
 * controller's and selector's change signals to refresh(), and calls refresh() once so the
 * starting state shows before any signal arrives. Each refresh() recomputes text and symbol from
 * the current states, changes the status text only when it differs, and redraws the icon only when
 * the symbol differs from the last one drawn, counting each draw in iconDraws_.
 */
#include "ui/StatusItem.h"

#include "ui/Symbols.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// micBadgePlus leaves the switch and reaches the final return, which also catches any value
// outside the enum.
Symbol trayGlyph(StatusSymbol symbol) {
    switch (symbol) {
        case StatusSymbol::mic:
            return Symbol::mic;
        case StatusSymbol::micRecording:
            return Symbol::micFill;
        case StatusSymbol::micSlash:
            return Symbol::micSlash;
        case StatusSymbol::waveform:
            return Symbol::waveform;
        case StatusSymbol::micBadgePlus:
            break;
    }
    return Symbol::micBadgePlus;
}

// Recording gets its own ink and every other symbol shares one grey; 32 is the logical size handed
// to symbolPixmap.
QIcon drawIcon(StatusSymbol symbol) {
    const QColor ink =
        symbol == StatusSymbol::micRecording ? QColor(220, 40, 40) : QColor(60, 60, 60);
    return QIcon(symbolPixmap(trayGlyph(symbol), ink, 32));
}

}  // namespace

// The controller's state wins unless it is idle, and only idle consults the engine: recording with
// a failed engine still shows micRecording, while idle with the model downloading shows
// micBadgePlus.
StatusSymbol statusSymbol(const AppController::State& controller, const ModelState& engine) {
    using Kind = AppController::State::Kind;
    switch (controller.kind) {
        case Kind::recording:
            return StatusSymbol::micRecording;
        case Kind::error:
            return StatusSymbol::micSlash;
        case Kind::transcribing:
            return StatusSymbol::waveform;
        case Kind::complete:
            return StatusSymbol::mic;
        case Kind::idle:
            break;
    }
    switch (engine.kind) {
        case ModelState::Kind::downloading:
        case ModelState::Kind::notLoaded:
        case ModelState::Kind::loading:
            return StatusSymbol::micBadgePlus;
        case ModelState::Kind::error:
            return StatusSymbol::micSlash;
        case ModelState::Kind::ready:
            return StatusSymbol::mic;
    }
    return StatusSymbol::mic;
}

// The order differs from statusSymbol: recording and transcribing come first, then engine
// downloading, error and loading, and only then a controller error. So a controller error while
// the engine is loading reads "Загрузка модели…" while the icon shows micSlash.
QString statusText(const AppController::State& controller, const ModelState& engine) {
    using Kind = AppController::State::Kind;
    if (controller.kind == Kind::recording) {
        return QCoreApplication::translate("StatusItem", "● Идёт запись");
    }
    if (controller.kind == Kind::transcribing) {
        return QCoreApplication::translate("StatusItem", "○ Распознавание…");
    }
    switch (engine.kind) {
        case ModelState::Kind::downloading:
            // The cast truncates: progress 0.427 becomes 42, giving "Загрузка модели 42%".
            return QCoreApplication::translate("StatusItem", "Загрузка модели %1%")
                .arg(static_cast<int>(engine.progress * 100));
        case ModelState::Kind::error:
            return QCoreApplication::translate("StatusItem", "Ошибка: ") +
                   QString::fromStdString(engine.message);
        case ModelState::Kind::loading:
            return QCoreApplication::translate("StatusItem", "Загрузка модели…");
        default:
            break;
    }
    if (controller.kind == Kind::error) {
        return QCoreApplication::translate("StatusItem", "Ошибка: ") +
               QString::fromStdString(controller.message);
    }
    return QCoreApplication::translate("StatusItem", "Quillo готов");
}

StatusItem::StatusItem(const AppController& controller, const TranscriberSelector& engines,
                       Actions actions, QObject* parent)
    : QObject(parent),
      controller_(controller),
      engines_(engines),
      menu_(std::make_unique<QMenu>()),
      actions_(std::move(actions)) {
    statusLine_ = menu_->addAction(QString());
    statusLine_->setEnabled(false);
    menu_->addSeparator();
    openLast_ =
        menu_->addAction(QCoreApplication::translate("StatusItem", "Открыть последнюю запись…"));
    connect(openLast_, &QAction::triggered, this, [this] {
        // Both the last result and the callback may be absent; the entry does nothing in either
        // case.
        if (controller_.lastResult() && actions_.openRecord) {
            actions_.openRecord(*controller_.lastResult());
        }
    });
    // QT_TRANSLATE_NOOP only marks the texts for extraction; the lookup happens in the loop below,
    // under the same "StatusItem" context.
    const std::pair<const char*, MainTab> pages[] = {
        {QT_TRANSLATE_NOOP("StatusItem", "Дашборд…"), MainTab::dashboard},
        {QT_TRANSLATE_NOOP("StatusItem", "История…"), MainTab::history},
        {QT_TRANSLATE_NOOP("StatusItem", "Словарь правок…"), MainTab::dictionary},
        {QT_TRANSLATE_NOOP("StatusItem", "Настройки…"), MainTab::settings}};
    for (const auto& [text, tab] : pages) {
        QAction* page = menu_->addAction(QCoreApplication::translate("StatusItem", text));
        // The init-capture copies the structured binding into the lambda, so each entry keeps its
        // own tab after the loop ends.
        connect(page, &QAction::triggered, this, [this, tab = tab] {
            if (actions_.openMain) {
                actions_.openMain(tab);
            }
        });
    }
    menu_->addSeparator();
    // Opening the menu is a sign that a dictation may follow: have the model ready for it.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { engines_.selected().ensureLoaded(); });
    // A new last result has to re-enable "Открыть последнюю запись…", which refresh() does.
    connect(&controller_, &AppController::lastResultChanged, this, &StatusItem::refresh);
    quit_ = menu_->addAction(QCoreApplication::translate("StatusItem", "Выход"));
    quit_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit_, &QAction::triggered, this, &StatusItem::quitRequested);

    // The icon is a child of this object; the menu has no parent and is owned by menu_, since
    // setContextMenu does not take ownership.
    tray_ = new QSystemTrayIcon(this);
    tray_->setContextMenu(menu_.get());
    tray_->setToolTip(QStringLiteral("Quillo"));
    connect(&controller_, &AppController::stateChanged, this, &StatusItem::refresh);
    connect(&engines_, &TranscriberSelector::stateChanged, this, &StatusItem::refresh);
    connect(&engines_, &TranscriberSelector::selectionChanged, this, &StatusItem::refresh);
    refresh();
}

StatusItem::~StatusItem() = default;

bool StatusItem::show() {
    // Without a tray the icon stays hidden; the menu's actions can still be offered elsewhere.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    tray_->show();
    return true;
}

void StatusItem::refresh() {
    const ModelState engine = engines_.state();
    const QString text = statusText(controller_.state(), engine);
    if (statusLine_->text() != text) {
        statusLine_->setText(text);
    }
    openLast_->setEnabled(controller_.lastResult().has_value());
    const StatusSymbol symbol = statusSymbol(controller_.state(), engine);
    // shownSymbol_ starts empty, so the first refresh always draws and iconDraws_ becomes 1.
    if (shownSymbol_ != symbol) {
        shownSymbol_ = symbol;
        ++iconDraws_;
        tray_->setIcon(drawIcon(symbol));
    }
}
