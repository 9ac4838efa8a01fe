/*
 * Paints the breathing status dot from a looping MotionDriver: phase maps the loop's position
 * through one ease-in-out leg played out and back, and paintEvent turns that phase into both the
 * glow's strength and the dot's opacity.
 */
#include "VivirovVizivurad/Views/Dashboards/PulsingDot.h"

#include <QPainter>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

namespace {
constexpr MotionCurve dotBreathLeg = MotionCurve::easeInOut(0.85);
} // namespace

PulsingDot::PulsingDot(bool reduceMotion, QWidget* parent) : QWidget(parent), reduceMotion_(reduceMotion) {
    // Room for the glow around the 7-point dot.
    setFixedSize(15, 15);
    // Out and back again, forever: one ease-in-out leg each way.
    if (!reduceMotion_) motion_.setLoop(2 * dotBreathLeg.seconds);
}

// Under Reduce Motion no loop is set, and the phase is pinned at fully lit.
double PulsingDot::phase() const { return reduceMotion_ ? 1.0 : dotBreathLeg.outAndBack(motion_.loopPhase()); }

void PulsingDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeSnapshot::palette.cyan;
    const QRectF dot(4, 4, 7, 7);
    // The glow runs from 0 to 0.55, and each of the three rings gets a quarter of it. At phase 0
    // the glow is 0 and the rings are skipped.
    const double glow = reduceMotion_ ? 0.0 : 0.55 * phase();
    if (glow > 0) {
        painter.setPen(Qt::NoPen);
        for (int i = 3; i >= 1; --i) {
            painter.setBrush(ViewPaint::withAlpha(accent, glow / 4));
            painter.drawEllipse(dot.adjusted(-i, -i, i, i));
        }
    }
    painter.setPen(Qt::NoPen);
    // The opacity is 0.3 at phase 0, 0.65 at phase 0.5 and 1 at phase 1.
    painter.setBrush(ViewPaint::withAlpha(accent, reduceMotion_ ? 1.0 : 0.3 + 0.7 * phase()));
    painter.drawEllipse(dot);
}

} // namespace vivirov
