/*
 * Paints the spinner as a faint full ring with a 100-degree arc over it, the arc's start read from
 * the looping MotionDriver's phase.
 */
#include "VivirovVizivurad/Views/ChatColumn/Spinner.h"

#include <QPainter>

#include <cmath>

#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), side_(side) {
    setFixedSize(side, side);
    motion_.setLoop(turnSeconds);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(ViewPaint::primary(this, 0.15), 1.6));
    painter.drawEllipse(box);
    painter.setPen(QPen(ViewPaint::secondary(this), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Qt takes arc angles in sixteenths of a degree, counterclockwise; negating angle() makes it
    // run clockwise, so at phase 0.25 the arc starts at six o'clock.
    painter.drawArc(box, -int(std::lround(angle() * 16)), 100 * 16);
}

} // namespace vivirov
