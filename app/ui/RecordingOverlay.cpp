/*
 * Paints the overlay from the controller's state and input level. The level signals store the
 * level and repaint. While the overlay is shown, a 16 ms timer repaints so that phase() advances
 * with clock_. face() picks which painter runs.
 */
#include "ui/RecordingOverlay.h"

#include "ui/Symbols.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

// One red serves the rings, the halo and the core; only its alpha changes.
const QColor kRed(255, 59, 48);

QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

// The ease-out curve of the pulse.
double easeOut(double t) {
    // Quadratic ease-out: fast at first, slowing towards the end; t = 0.5 gives 0.75.
    return 1.0 - (1.0 - t) * (1.0 - t);
}

}  // namespace

RecordingOverlay::RecordingOverlay(const AppController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TranslucentBackground);
    // 16 ms is about 60 repaints a second, used only while the overlay is shown.
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&controller_, &AppController::stateChanged, this, [this] {
        // Reset to 0 outside recording, so the core starts at its 44 px silence size on the next
        // recording.
        level_ = controller_.state().kind == AppController::State::Kind::recording
                     ? controller_.state().level
                     : 0;
        update();
    });
    connect(&controller_, &AppController::levelChanged, this, [this](float level) {
        level_ = level;
        update();
    });
    // Taken at construction so the first paint does not wait for a level signal.
    level_ = controller_.state().level;
}

RecordingOverlay::Face RecordingOverlay::face() const {
    switch (controller_.state().kind) {
        case AppController::State::Kind::recording:
            return Face::pulse;
        case AppController::State::Kind::transcribing:
            return Face::spinner;
        default:
            return Face::none;
    }
}

// Until the first showing the clock is invalid and the pulse sits at phase 0.
double RecordingOverlay::phase() const {
    if (!clock_.isValid()) {
        return 0;
    }
    // For example 2100 ms elapsed gives 2100 % 1400 = 700, so t = 0.5 and the eased phase is 0.75.
    return easeOut(static_cast<double>(clock_.elapsed() % kPulsePeriodMs) / kPulsePeriodMs);
}

double RecordingOverlay::coreDiameter() const {
    // Linear in the level: level 0 gives 44 px and level 1 gives 72 px.
    return static_cast<double>(level_) * 28 + 44;
}

double RecordingOverlay::ringScale(int n) const {
    // For example level 0.5, ring n = 2 and phase 0.75 give 0.25 + 0.5 + 0.3 + 0.09 = 1.14, which
    // is about 82 px on the 72 px ring.
    return static_cast<double>(level_) * 0.5 + 0.5 + n * 0.15 + phase() * 0.12;
}

// The clock restarts at each showing, so the pulse and the spinner start from phase 0.
void RecordingOverlay::showEvent(QShowEvent*) {
    clock_.start();
    timer_.start();
}

void RecordingOverlay::hideEvent(QHideEvent*) {
    timer_.stop();
}

void RecordingOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces the previous frame with transparency on the translucent widget;
    // SourceOver then blends the shapes normally.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    switch (face()) {
        case Face::pulse:
            paintPulse(p);
            break;
        case Face::spinner:
            paintSpinner(p);
            break;
        case Face::none:
            break;
    }
}

void RecordingOverlay::paintPulse(QPainter& p) {
    const QPointF centre(kSize / 2.0, kSize / 2.0);
    const double ph = phase();
    // The rings' unscaled size: the core at full level, so that they stay inside the panel.
    constexpr double ringDiameter = 72;
    for (int n = 0; n < 3; ++n) {
        const double d = ringDiameter * ringScale(n);
        // Alpha falls from 0.45 for ring 0 to 0.21 for ring 2 and fades to 0 as the phase nears 1.
        p.setPen(QPen(withAlpha(kRed, (0.45 - 0.12 * n) * (1 - ph)), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, d / 2, d / 2);
    }
    const double core = coreDiameter();
    // The shadow: a soft red halo 10 points wide.
    QRadialGradient halo(centre, core / 2 + 10);
    // The gradient radius is (core + 20) / 2, so this stop lies on the core's edge; a 44 px core
    // puts it at 44/64 ≈ 0.69.
    halo.setColorAt(core / (core + 20), withAlpha(kRed, 0.55));
    halo.setColorAt(1.0, withAlpha(kRed, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(centre, core / 2 + 10, core / 2 + 10);
    // A fixed 36 px radius, half the 72 px full-level core, so a core's shading does not change as
    // it grows.
    QRadialGradient fill(centre, 36, centre);
    fill.setColorAt(2.0 / 36, withAlpha(kRed, 0.95));
    fill.setColorAt(1.0, withAlpha(kRed, 0.55));
    p.setBrush(fill);
    p.drawEllipse(centre, core / 2, core / 2);
    // The 18 px symbol is drawn 9 px up and left of the centre, so it is centred.
    p.drawPixmap(QPointF(centre.x() - 9, centre.y() - 9),
                 symbolPixmap(Symbol::micFill, Qt::white, 18));
}

void RecordingOverlay::paintSpinner(QPainter& p) {
    const QPointF centre(kSize / 2.0, kSize / 2.0);
    p.setPen(Qt::NoPen);
    // A translucent dark disc behind the arc keeps the white marks readable on any background.
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawEllipse(centre, 28, 28);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 46), 2.5));
    p.drawEllipse(centre, 25, 25);
    // Qt draws arcs in sixteenths of a degree, with positive angles counter-clockwise, hence the
    // ×16 and the minus signs below. For example 450 ms into the 900 ms period gives 180°, a start
    // of −2880 and a span of −1728 (108°).
    const double rotation =
        clock_.isValid()
            ? 360.0 * static_cast<double>(clock_.elapsed() % kSpinPeriodMs) / kSpinPeriodMs
            : 0;
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    // Trimmed from 0 to 0.3 of the circle, turned clockwise by the rotation.
    p.drawArc(QRectF(centre.x() - 25, centre.y() - 25, 50, 50), static_cast<int>(-rotation * 16),
              static_cast<int>(-0.3 * 360 * 16));
    p.drawPixmap(QPointF(centre.x() - 9, centre.y() - 9),
                 symbolPixmap(Symbol::waveform, Qt::white, 18));
}
