/*
 * Draws a circular progress ring whose drawn fraction eases toward the target set by setFraction;
 * paintEvent reads the animated value each frame and turns it into Qt arc angles through arc.
 */
#include "VivirovVizivurad/Views/Settings/ProgressRing.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

ProgressRing::ProgressRing(double lineWidth, QWidget* parent) : QWidget(parent), lineWidth_(lineWidth) {}

void ProgressRing::setFraction(double fraction) {
    // An unchanged target returns early, so repeated calls do not restart the easing.
    if (fraction == target_) return;
    target_ = fraction;
    motion_.animate(shown_, fraction, MotionCurve::easeOut(0.3));
}

ProgressRing::Arc ProgressRing::arc(double fraction) {
    // Zero, negative and NaN give an empty span, and values above 1 are capped at a full circle.
    // For 0.25 the span is -lround(0.25 × 5760) = -1440, a clockwise quarter.
    if (!(fraction > 0)) return {90 * 16, 0};
    const double d = std::min(fraction, 1.0);
    // Qt counts angles counter-clockwise from three o'clock: twelve o'clock is
    // +90°, and a clockwise sweep is a negative span.
    return {90 * 16, -int(std::lround(d * 360 * 16))};
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double W = width(), H = height();
    // Half the pen width plus 1 px keeps the stroke and its round caps inside the widget, and the
    // circle takes the smaller side.
    const double inset = lineWidth_ / 2 + 1;
    const double radius = std::min(W - 2 * inset, H - 2 * inset) / 2;
    const QRectF circle(W / 2 - radius, H / 2 - radius, 2 * radius, 2 * radius);
    painter.setPen(QPen(ViewPaint::primary(this, 0.1), lineWidth_, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(circle);
    const Arc sweep = arc(shownFraction());
    if (sweep.span16 == 0) return;
    QLinearGradient paint(0, 0, W, H);
    paint.setColorAt(0, ThemeSnapshot::palette.cyan);
    paint.setColorAt(1, ThemeSnapshot::palette.gold);
    painter.setPen(QPen(QBrush(paint), lineWidth_, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(circle, sweep.start16, sweep.span16);
}

} // namespace vivirov
