#pragma once

// The small question mark after a setting's label. Resting the pointer on it for 200 ms
// shows its text in a bubble under it (at most 340 wide, wrapped); leaving hides the bubble,
// and leaving sooner shows nothing. The mark takes the accent colour and grows a little while
// hovered. Main thread.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;

class HelpHint : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDelayMs = 200;
    static constexpr int kBubbleMaxWidth = 340;
    static constexpr int kSize = 16;

    explicit HelpHint(QString text, QWidget* parent = nullptr);
    ~HelpHint() override;

    const QString& text() const { return text_; }
    // The bubble is on screen.
    bool bubbleShown() const;
    // The bubble (made on first showing), for tests and screenshots; null before.
    QWidget* bubble() const { return bubble_; }

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showBubble();
    void hideBubble();

    QString text_;
    bool hovering_ = false;
    QTimer delay_;
    QPointer<QWidget> bubble_;
};
