#pragma once

// A borderless panel that floats above other windows and never takes the keyboard focus
// or activates Quillo. Where the Wayland compositor has the layer shell, the panel is a
// surface on its overlay layer, placed by anchors and margins: the widget is then never a
// window of its own, it is drawn into images for that surface and gets the pointer's events
// from it. Elsewhere it is a frameless tool window that stays on top, refuses focus and is
// shown without activating; on X11 it is a notification window, drawn opaque while no
// compositing manager runs (the X server would show its transparent parts black). It holds
// one content widget at a time. Main thread.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

class LayerShellSurface;

class FloatingPanel : public QWidget {
    Q_OBJECT

public:
    // `passClicksThrough`: the panel ignores the mouse, so that a click where it floats
    // reaches the window below (an empty input shape on X11, an empty input region on a
    // layer surface).
    explicit FloatingPanel(bool passClicksThrough = false);
    ~FloatingPanel() override;

    // Replaces what the panel shows; the old content is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Top-right corner of the primary screen's available area, `margin` in from both edges.
    void placeTopRight(int margin);
    // Horizontally centred, `offsetY` above the bottom of the primary screen's available area.
    void placeBottomCenter(int offsetY);
    // Shows and raises the panel without activating it; where no panel can float (below),
    // leaves it hidden.
    void present();

    // Whether a panel can float here without taking the keyboard focus: a layer surface, or an
    // X11 window (X11 itself, or XWayland). A Wayland compositor with neither (GNOME without
    // XWayland) makes every window of a client an ordinary one, which it focuses when it
    // appears: the paste would then miss the field. Main thread, after the application exists.
    static bool canFloat();

    // The panel is a layer surface of the compositor rather than a window.
    bool onLayerShell() const { return surface_ != nullptr; }
    // That surface, or null.
    LayerShellSurface* layerSurface() const;
    // The panel fills its transparent parts with its background colour (X11 without a
    // compositing manager), as decided at the last `present`.
    bool drawsOpaque() const { return opaque_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void leaveLayerShell();
    void pointerAt(QPointF position);
    void pointerButton(QPointF position, uint32_t button, bool pressed);
    void pointerLeft();

    // The last placement asked for, to place the window when a layer surface is left.
    enum class Placement { none, topRight, bottomCenter };
    Placement placement_ = Placement::none;
    int placementOffset_ = 0;

    QPointer<QWidget> content_;
    std::unique_ptr<LayerShellSurface> surface_;
    bool opaque_ = false;
    // The widget under the pointer, and the one that the last press went to.
    QPointer<QWidget> hovered_;
    QPointer<QWidget> pressed_;
    Qt::MouseButtons buttons_;
};
