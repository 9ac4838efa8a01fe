/*
 * A capsule-shaped push button painted entirely by hand in one tint: a translucent fill of the
 * tint under the label drawn in the tint itself. The tint can be changed later, and the pressed
 * and enabled states change only opacities.
 */
#include "VivirovVizivurad/App/Layout/PillButton.h"

#include <QPainter>
#include <QPainterPath>


namespace vivirov {

PillButton::PillButton(const QString& text, const QColor& tint, QWidget* parent)
    : QPushButton(text, parent), tint_(tint) {
    QFont label = font();
    label.setPixelSize(12); // 11.5 rounded to whole pixels; a fixed font
    label.setWeight(QFont::DemiBold);
    setFont(label);
    setCursor(Qt::PointingHandCursor);
}

void PillButton::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

QSize PillButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Twelve pixels of padding on each side and six above and below: a 60-pixel label with a
    // 15-pixel line height asks for 84 × 27.
    return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 12};
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool pressed = isDown();
    // A disabled pill fades, so an action that cannot run now does not look pressable.
    painter.setOpacity(buttonOpacity(pressed) * (isEnabled() ? 1.0 : 0.45));
    QColor fill = tint_;
    fill.setAlphaF(fillOpacity(pressed));
    const QRectF box = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, fill);
    painter.setPen(tint_);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text());
}

} // namespace vivirov
