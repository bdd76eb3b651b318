#include "ui/FloatingPanel.h"

#include "platform/linux/X11WindowType.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <optional>

namespace {

// The primary screen's available area; none when no screen is reported at all.
std::optional<QRect> visibleFrame() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screens.isEmpty()) {
            return std::nullopt;
        }
        screen = screens.front();
    }
    return screen->availableGeometry();
}

}  // namespace

FloatingPanel::FloatingPanel(bool passClicksThrough) : QWidget(nullptr) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
    if (passClicksThrough) {
        // A window manager would put the panel in a frame window of its own, and the frame
        // would still catch the clicks: such a panel is left unmanaged.
        flags |= Qt::WindowTransparentForInput | Qt::BypassWindowManagerHint;
    }
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The native window exists from here on; its type must be set before it is mapped.
        x11::markAsNotification(winId());
    }
}

void FloatingPanel::setContent(QWidget* content) {
    if (content_) {
        // Out of the panel at once, so that nothing finds the old content any more; deleted
        // later because one of its own handlers may have asked for the new one.
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = content;
    layout()->addWidget(content);
}

void FloatingPanel::placeTopRight(int margin) {
    if (const std::optional<QRect> frame = visibleFrame()) {
        move(frame->right() + 1 - width() - margin, frame->top() + margin);
    }
}

void FloatingPanel::placeBottomCenter(int offsetY) {
    if (const std::optional<QRect> frame = visibleFrame()) {
        move(frame->left() + frame->width() / 2 - width() / 2,
             frame->bottom() + 1 - offsetY - height());
    }
}

void FloatingPanel::present() {
    show();
    raise();
}
