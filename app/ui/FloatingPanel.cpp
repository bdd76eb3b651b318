#include "ui/FloatingPanel.h"

#include "Common/DebugLog.h"
#include "platform/linux/LayerShellConnection.h"
#include "platform/linux/LayerShellSurface.h"
#include "platform/linux/X11Compositing.h"
#include "platform/linux/X11WindowType.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <optional>
#include <string>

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

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Says how panels reach the screen whenever that changes (once in an ordinary run).
void logChoice(const std::string& choice) {
    static std::string last;
    if (choice != last) {
        last = choice;
        DebugLog::log("Panels: " + choice);
    }
}

Qt::MouseButton qtButton(uint32_t code) {
    // Linux input codes: BTN_LEFT, BTN_RIGHT, BTN_MIDDLE.
    switch (code) {
        case 0x110:
            return Qt::LeftButton;
        case 0x111:
            return Qt::RightButton;
        case 0x112:
            return Qt::MiddleButton;
        default:
            return Qt::NoButton;
    }
}

// Sends a mouse event to `target` and, while it is ignored, to its parents up to `root`,
// as Qt's own delivery does.
void deliverMouse(QWidget* root, QWidget* target, QEvent::Type type, QPointF panelPosition,
                  Qt::MouseButton button, Qt::MouseButtons buttons) {
    for (QWidget* w = target; w; w = w == root ? nullptr : w->parentWidget()) {
        if (!w->isEnabled()) {
            continue;
        }
        const QPointF local = w->mapFrom(root, panelPosition);
        QMouseEvent event(type, local, panelPosition, panelPosition, button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(w, &event);
        if (event.isAccepted()) {
            return;
        }
    }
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

    if (LayerShellConnection* connection = LayerShellConnection::shared()) {
        logChoice("layer-shell (the compositor's overlay layer)");
        // The widget lives on, shown and painted, but the compositor sees only the images.
        setAttribute(Qt::WA_DontShowOnScreen);
        surface_ = std::make_unique<LayerShellSurface>(*connection, !passClicksThrough);
        connect(connection, &LayerShellConnection::lost, this, &FloatingPanel::leaveLayerShell);
        connect(surface_.get(), &LayerShellSurface::pointerEnter, this, &FloatingPanel::pointerAt);
        connect(surface_.get(), &LayerShellSurface::pointerMove, this, &FloatingPanel::pointerAt);
        connect(surface_.get(), &LayerShellSurface::pointerPress, this,
                [this](QPointF at, uint32_t button) { pointerButton(at, button, true); });
        connect(surface_.get(), &LayerShellSurface::pointerRelease, this,
                [this](QPointF at, uint32_t button) { pointerButton(at, button, false); });
        connect(surface_.get(), &LayerShellSurface::pointerLeave, this,
                &FloatingPanel::pointerLeft);
        // The compositor took the surface away (its output went): hidden, as a closed window.
        connect(surface_.get(), &LayerShellSurface::closed, this, &QWidget::hide);
        return;
    }
    const QString why = LayerShellConnection::sharedProblem();
    logChoice("ordinary windows" +
              (why.isEmpty() ? std::string() : " (" + why.toStdString() + ")"));
    if (onX11()) {
        // The native window exists from here on; its type must be set before it is mapped.
        x11::markAsNotification(winId());
    }
}

FloatingPanel::~FloatingPanel() = default;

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
    placement_ = Placement::topRight;
    placementOffset_ = margin;
    if (surface_) {
        surface_->setPlacement(LayerShellSurface::top | LayerShellSurface::right,
                               QMargins(0, margin, margin, 0));
        return;
    }
    if (const std::optional<QRect> frame = visibleFrame()) {
        move(frame->right() + 1 - width() - margin, frame->top() + margin);
    }
}

void FloatingPanel::placeBottomCenter(int offsetY) {
    placement_ = Placement::bottomCenter;
    placementOffset_ = offsetY;
    if (surface_) {
        // Anchored to the bottom edge alone, the compositor centres it horizontally.
        surface_->setPlacement(LayerShellSurface::bottom, QMargins(0, 0, 0, offsetY));
        return;
    }
    if (const std::optional<QRect> frame = visibleFrame()) {
        move(frame->left() + frame->width() / 2 - width() / 2,
             frame->bottom() + 1 - offsetY - height());
    }
}

bool FloatingPanel::canFloat() {
    return onX11() || LayerShellConnection::shared() != nullptr;
}

void FloatingPanel::present() {
    if (!surface_ && !onX11()) {
        logChoice(
            "not shown (no layer shell and no XWayland: a window would take the focus "
            "from the field)");
        return;
    }
    if (surface_) {
        show();
        render();
        return;
    }
    // Asked at every showing, so that a compositing manager that started or stopped since
    // is followed.
    const bool opaque = onX11() && !x11::compositingManagerRunning();
    if (opaque != opaque_) {
        opaque_ = opaque;
        update();
    }
    show();
    raise();
}

LayerShellSurface* FloatingPanel::layerSurface() const {
    return surface_.get();
}

bool FloatingPanel::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Qt asks the window to repaint what its widgets marked dirty; on a layer surface that
    // means a new image.
    if (event->type() == QEvent::UpdateRequest && surface_ && isVisible()) {
        render();
    }
    return handled;
}

void FloatingPanel::paintEvent(QPaintEvent*) {
    if (opaque_) {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
    }
}

void FloatingPanel::hideEvent(QHideEvent*) {
    if (surface_) {
        surface_->hide();
    }
    pointerLeft();
    pressed_ = nullptr;
    buttons_ = Qt::NoButton;
}

void FloatingPanel::render() {
    if (!surface_ || size().isEmpty()) {
        return;
    }
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QWidget::render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    surface_->show(image);
}

void FloatingPanel::leaveLayerShell() {
    if (!surface_) {
        return;
    }
    surface_.reset();
    const bool wasVisible = isVisible();
    hide();
    setAttribute(Qt::WA_DontShowOnScreen, false);
    if (onX11()) {
        x11::markAsNotification(winId());
    }
    if (placement_ == Placement::topRight) {
        placeTopRight(placementOffset_);
    } else if (placement_ == Placement::bottomCenter) {
        placeBottomCenter(placementOffset_);
    }
    if (wasVisible) {
        present();
    }
}

void FloatingPanel::pointerAt(QPointF position) {
    QWidget* under = childAt(position.toPoint());
    if (!under) {
        under = this;
    }
    if (under != hovered_) {
        pointerLeft();
        hovered_ = under;
        // What Qt marks for a window's widgets: styles draw the hover look from it.
        for (QWidget* w = under; w; w = w == this ? nullptr : w->parentWidget()) {
            w->setAttribute(Qt::WA_UnderMouse, true);
            w->update();
        }
        const QPointF local = under->mapFrom(this, position);
        QEnterEvent enter(local, position, position);
        QApplication::sendEvent(under, &enter);
    }
    deliverMouse(this, pressed_ ? pressed_.data() : under, QEvent::MouseMove, position,
                 Qt::NoButton, buttons_);
}

void FloatingPanel::pointerButton(QPointF position, uint32_t code, bool pressed) {
    const Qt::MouseButton button = qtButton(code);
    if (button == Qt::NoButton) {
        return;
    }
    if (pressed) {
        buttons_ |= button;
        // Like a window's implicit grab: the release goes where the press went.
        if (!pressed_) {
            QWidget* under = childAt(position.toPoint());
            pressed_ = under ? under : this;
        }
        deliverMouse(this, pressed_, QEvent::MouseButtonPress, position, button, buttons_);
        return;
    }
    buttons_ &= ~button;
    QPointer<QWidget> target = pressed_ ? pressed_ : QPointer<QWidget>(this);
    if (!buttons_) {
        pressed_ = nullptr;
    }
    if (target) {
        deliverMouse(this, target, QEvent::MouseButtonRelease, position, button, buttons_);
    }
}

void FloatingPanel::pointerLeft() {
    if (!hovered_) {
        return;
    }
    QPointer<QWidget> left = hovered_;
    hovered_ = nullptr;
    for (QWidget* w = left; w; w = w == this ? nullptr : w->parentWidget()) {
        w->setAttribute(Qt::WA_UnderMouse, false);
        w->update();
    }
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(left, &leave);
}
