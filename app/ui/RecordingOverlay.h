#pragma once

// The round indicator at the bottom centre while a dictation runs: a red microphone whose
// core grows with the input level and from which faint rings pulse outwards while
// recording; a dark disc with a turning arc around a waveform while recognising; nothing
// in any other state. It animates only while shown. Main thread.

#include "core/AppController.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class RecordingOverlay : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSize = 120;
    static constexpr int kPulsePeriodMs = 1400;
    static constexpr int kSpinPeriodMs = 900;

    // Follows `controller`, which outlives the overlay.
    explicit RecordingOverlay(const AppController& controller, QWidget* parent = nullptr);

    enum class Face { none, pulse, spinner };
    Face face() const;
    // Diameter of the red core at the current level: 44 at silence, 72 at full level.
    double coreDiameter() const;
    // Scale of ring `n` (0...2) at the current level and animation phase.
    double ringScale(int n) const;
    bool animating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void paintPulse(QPainter& p);
    void paintSpinner(QPainter& p);
    double phase() const;

    const AppController& controller_;
    float level_ = 0;
    QElapsedTimer clock_;
    QTimer timer_;
};
