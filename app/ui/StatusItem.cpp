#include "ui/StatusItem.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

// Drawn rather than loaded: a bare X session has no icon theme.
QIcon drawIcon(StatusSymbol symbol) {
    constexpr int size = 64;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = symbol == StatusSymbol::micRecording ? QColor(220, 40, 40) : QColor(60, 60, 60);
    p.setPen(QPen(ink, 5, Qt::SolidLine, Qt::RoundCap));

    if (symbol == StatusSymbol::waveform) {
        const int heights[] = {14, 30, 44, 30, 14};
        for (int i = 0; i < 5; ++i) {
            const int x = 12 + i * 10;
            p.drawLine(x, 32 - heights[i] / 2, x, 32 + heights[i] / 2);
        }
        return QIcon(pixmap);
    }

    QPainterPath body;
    body.addRoundedRect(QRectF(22, 6, 20, 32), 10, 10);
    if (symbol == StatusSymbol::micRecording) {
        p.fillPath(body, ink);
    }
    p.drawPath(body);
    p.drawArc(QRectF(14, 18, 36, 30), 180 * 16, 180 * 16);
    p.drawLine(32, 48, 32, 58);
    p.drawLine(22, 58, 42, 58);
    if (symbol == StatusSymbol::micSlash) {
        p.drawLine(10, 8, 54, 58);
    }
    if (symbol == StatusSymbol::micBadgePlus) {
        p.setPen(QPen(QColor(30, 120, 220), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(50, 36, 50, 56);
        p.drawLine(40, 46, 60, 46);
    }
    return QIcon(pixmap);
}

}  // namespace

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

QString statusText(const AppController::State& controller, const ModelState& engine) {
    using Kind = AppController::State::Kind;
    if (controller.kind == Kind::recording) {
        return QStringLiteral("● Идёт запись");
    }
    if (controller.kind == Kind::transcribing) {
        return QStringLiteral("○ Распознавание…");
    }
    switch (engine.kind) {
        case ModelState::Kind::downloading:
            return QStringLiteral("Загрузка модели %1%").arg(static_cast<int>(engine.progress * 100));
        case ModelState::Kind::error:
            return QStringLiteral("Ошибка: ") + QString::fromStdString(engine.message);
        case ModelState::Kind::loading:
            return QStringLiteral("Загрузка модели…");
        default:
            break;
    }
    if (controller.kind == Kind::error) {
        return QStringLiteral("Ошибка: ") + QString::fromStdString(controller.message);
    }
    return QStringLiteral("Quillo готов");
}

StatusItem::StatusItem(const AppController& controller, const TranscriberSelector& engines,
                       QObject* parent)
    : QObject(parent), controller_(controller), engines_(engines), menu_(std::make_unique<QMenu>()) {
    statusLine_ = menu_->addAction(QString());
    statusLine_->setEnabled(false);
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Выход"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, this, &StatusItem::quitRequested);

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
    const StatusSymbol symbol = statusSymbol(controller_.state(), engine);
    if (shownSymbol_ != symbol) {
        shownSymbol_ = symbol;
        tray_->setIcon(drawIcon(symbol));
    }
}
