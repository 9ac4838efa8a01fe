/*
 * A 15×15 dot whose opacity and glow pulse. A looping 1.7 s animation takes the phase from 0 to 1
 * and back, and each value triggers a repaint. The animation runs only while the widget is shown.
 * With reduced motion the phase stays at 1, nothing animates, and the dot is drawn solid with no
 * glow.
 */
#include "VivirovVizivurad/Dashboards/PulsingDot.h"

#include <QPainter>

#include "VivirovVizivurad/Appearance/ThemeSnapshot.h"
#include "VivirovVizivurad/ChatColumn/ViewPaint.h"

namespace vivirov {

PulsingDot::PulsingDot(bool reduceMotion, QWidget* parent)
    : QWidget(parent), reduceMotion_(reduceMotion), phase_(reduceMotion ? 1.0 : 0.0) {
    // Room for the glow around the 7-point dot.
    setFixedSize(15, 15);
    // Out and back again, forever: one ease-in-out leg each way.
    animation_.setDuration(1700);
    animation_.setStartValue(0.0);
    animation_.setKeyValueAt(0.5, 1.0);
    animation_.setEndValue(0.0);
    animation_.setEasingCurve(QEasingCurve::InOutSine);
    // -1 loops without end; only hideEvent stops it.
    animation_.setLoopCount(-1);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        phase_ = value.toDouble();
        update();
    });
}

void PulsingDot::showEvent(QShowEvent*) {
    if (!reduceMotion_) animation_.start();
}

void PulsingDot::hideEvent(QHideEvent*) { animation_.stop(); }

void PulsingDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeSnapshot::palette.cyan;
    const QRectF dot(4, 4, 7, 7);
    // At the peak the glow alpha is 0.55, and each of the three rings takes 0.55 / 4 ≈ 0.14.
    const double glow = reduceMotion_ ? 0.0 : 0.55 * phase_;
    if (glow > 0) {
        painter.setPen(Qt::NoPen);
        for (int i = 3; i >= 1; --i) {
            painter.setBrush(ViewPaint::withAlpha(accent, glow / 4));
            painter.drawEllipse(dot.adjusted(-i, -i, i, i));
        }
    }
    painter.setPen(Qt::NoPen);
    // The dot's alpha runs from 0.3 at phase 0 to 1.0 at phase 1.
    painter.setBrush(ViewPaint::withAlpha(accent, reduceMotion_ ? 1.0 : 0.3 + 0.7 * phase_));
    painter.drawEllipse(dot);
}

} // namespace vivirov
