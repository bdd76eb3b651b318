#pragma once

// A borderless panel that floats above other windows and never takes the keyboard focus
// or activates Quillo: a frameless tool window that stays on top, refuses focus and is
// shown without activating; on X11 it is a notification window. It holds one content
// widget at a time. Main thread.

#include <QPointer>
#include <QWidget>

class FloatingPanel : public QWidget {
    Q_OBJECT

public:
    // `passClicksThrough`: the panel ignores the mouse, so that a click where it floats
    // reaches the window below (an empty input shape on X11).
    explicit FloatingPanel(bool passClicksThrough = false);

    // Replaces what the panel shows; the old content is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Top-right corner of the primary screen's available area, `margin` in from both edges.
    void placeTopRight(int margin);
    // Horizontally centred, `offsetY` above the bottom of the primary screen's available area.
    void placeBottomCenter(int offsetY);
    // Shows and raises the panel without activating it.
    void present();

private:
    QPointer<QWidget> content_;
};
