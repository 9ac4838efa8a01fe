/*
 * Draws a 64×28 toggle pill holding a globe symbol and the word "Web". While it is on, the pill is
 * cyan and outlined; otherwise it is in the widget's secondary ink. While on, the globe's angle
 * comes from the motion driver's loop phase, one turn per spinMilliseconds. Turning it off lands
 * the upright_ channel at the current angle and eases that channel back to 0. paintEvent reads
 * globeAngle on each frame.
 */
#include "VivirovVizivurad/Views/ChatColumn/WebSearchPill.h"

#include <QPainter>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

WebSearchPill::WebSearchPill(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(64, 28);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Web search off"));
}

double WebSearchPill::globeAngle() const {
    // While on, a loop phase of 0 to 1 maps to 0 to 360 degrees; while off, the upright_ channel
    // gives the angle.
    return on_ ? 360 * motion_.loopPhase() : motion_.value(upright_);
}

void WebSearchPill::setOn(bool on) {
    if (on == on_) return;
    // Back upright the short way, easing out.
    double from = globeAngle();
    // Angles past 180 are taken as negative. For example, 300 becomes −60, so the globe turns 60
    // degrees forward rather than 300 back.
    if (from > 180) from -= 360;
    on_ = on;
    setToolTip(on ? QStringLiteral("Web search on") : QStringLiteral("Web search off"));
    motion_.setLoop(on ? spinMilliseconds / 1000.0 : 0);
    // Turning on lands the channel at 0, so the globe already stands upright when the spin later
    // stops.
    motion_.land(upright_, on ? 0 : from);
    if (!on) motion_.animate(upright_, 0, MotionCurve::easeOut(0.2));
    update();
}

void WebSearchPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = ViewPaint::capsule(box);
    painter.fillPath(shape, on_ ? ViewPaint::withAlpha(cyan, 0.18) : ViewPaint::withAlpha(ViewPaint::secondary(this), 0.1));
    if (on_) {
        painter.setPen(QPen(ViewPaint::withAlpha(cyan, 0.55), 0.5));
        painter.drawPath(shape);
    }
    const QColor ink = on_ ? cyan : ViewPaint::secondary(this);
    const QFont font = ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded);
    const QString text = QStringLiteral("Web");
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // The globe is 12 px wide, followed by a 4 px gap and then the text, and the whole group is
    // centred. For example, text 20 px wide gives a total of 36 and x = 14.
    const double total = 12 + 4 + textWidth;
    const double x = (width() - total) / 2;
    painter.save();
    // The origin moves to the globe's centre so that the rotation turns the globe about it; the
    // pixmap is then drawn from −6, −6.
    painter.translate(x + 6, height() / 2.0);
    painter.rotate(globeAngle());
    painter.drawPixmap(QPointF(-6, -6), Symbols::pixmap(QStringLiteral("globe"), 12, ink, devicePixelRatioF()));
    painter.restore();
    painter.setFont(font);
    painter.setPen(ink);
    // The text starts 16 px in, after the 12 px globe and the 4 px gap. The 2 px of slack keeps
    // the last glyph from clipping.
    painter.drawText(QRectF(x + 16, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

} // namespace vivirov
