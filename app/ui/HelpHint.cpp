/*
 * Draws a question mark as a circled "?" and shows its text in a tool-tip bubble once the pointer
 * has rested on it. Entering starts the single-shot delay timer, whose timeout calls showBubble;
 * leaving or hiding stops the timer and hides the bubble. hovering_, set by the same events,
 * drives both the painting and showBubble's check that the pointer is still there. The bubble is a
 * parentless window, made on its first showing and deleted together with the widget.
 */
#include "ui/HelpHint.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

HelpHint::HelpHint(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::WhatsThisCursor);
    setAccessibleName(QCoreApplication::translate("HelpHint", "Подсказка"));
    setAccessibleDescription(text_);
    setFixedSize(sizeHint());
    delay_.setSingleShot(true);
    delay_.setInterval(kDelayMs);
    connect(&delay_, &QTimer::timeout, this, &HelpHint::showBubble);
}

HelpHint::~HelpHint() {
    // The bubble has no parent, so it is deleted here; data() is null if it is already gone.
    delete bubble_.data();
}

QSize HelpHint::sizeHint() const {
    // Room for the 1.2× hover size, so the row does not move when it grows.
    const int side = kSize * 6 / 5 + 2;
    return {side, side};
}

bool HelpHint::bubbleShown() const {
    return bubble_ && bubble_->isVisible();
}

void HelpHint::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    delay_.start();
    update();
}

void HelpHint::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    delay_.stop();
    hideBubble();
    update();
}

void HelpHint::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    hovering_ = false;
    delay_.stop();
    hideBubble();
}

void HelpHint::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = hovering_ ? palette().color(QPalette::Highlight)
                                   : palette().color(QPalette::PlaceholderText);
    const qreal side = hovering_ ? kSize * 1.2 : kSize;
    const QRectF circle(QPointF((width() - side) / 2.0, (height() - side) / 2.0),
                        QSizeF(side, side));
    p.setPen(QPen(color, 1.4));
    // The circle is inset by one pixel so that the 1.4-wide pen is not clipped at its edge.
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(static_cast<int>(side * 0.68));
    p.setFont(font);
    p.drawText(circle, Qt::AlignCenter, QStringLiteral("?"));
}

void HelpHint::showBubble() {
    if (!hovering_ || !isVisible()) {
        return;
    }
    if (!bubble_) {
        // A tool tip window: it never takes the focus and goes away with the pointer.
        bubble_ = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        bubble_->setObjectName(QStringLiteral("helpBubble"));
        bubble_->setStyleSheet(
            QStringLiteral("#helpBubble { background: palette(tool-tip-base); border: 1px solid "
                           "palette(mid); border-radius: 6px; }"
                           "QLabel { color: palette(tool-tip-text); }"));
        auto* column = new QVBoxLayout(bubble_);
        column->setContentsMargins(10, 10, 10, 10);
        auto* label = new QLabel(text_, bubble_);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        // The label's 320 pixels plus the 10-pixel margins on both sides make the bubble
        // kBubbleMaxWidth (340) wide.
        label->setFixedWidth(kBubbleMaxWidth - 20);
        label->setFont(QApplication::font("QTipLabel"));
        column->addWidget(label);
    }
    bubble_->adjustSize();
    QPoint place = mapToGlobal(QPoint(width() / 2 - bubble_->width() / 2, height() + 4));
    if (QScreen* screen = QGuiApplication::screenAt(mapToGlobal(rect().center()))) {
        const QRect frame = screen->availableGeometry();
        // X is kept 4 pixels inside the screen's available area; the max keeps the upper bound at
        // or above the lower one when the bubble is wider than the area, and the bubble then sits
        // at the left edge.
        place.setX(std::clamp(place.x(), frame.left() + 4,
                              std::max(frame.left() + 4, frame.right() - bubble_->width() - 4)));
        // If the bubble would run past the bottom of the area, it flips above the mark, 4 pixels
        // over the mark's top edge.
        if (place.y() + bubble_->height() > frame.bottom()) {
            place.setY(mapToGlobal(QPoint(0, 0)).y() - bubble_->height() - 4);
        }
    }
    bubble_->move(place);
    bubble_->show();
}

void HelpHint::hideBubble() {
    if (bubble_) {
        bubble_->hide();
    }
}
