/*
 * Paints a capsule-shaped push button from a single tint. sizeHint measures the title, plus an
 * icon if there is one, with fixed padding. paintEvent fills a fully rounded shape with the tint
 * at the resting or pressed opacity, then draws the title in ink derived from the tint, centred
 * together with the icon when there is one.
 */
#include "VivirovVizivurad/Views/App/Layout/PillButton.h"

#include <QPainter>
#include <QPainterPath>
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"


namespace vivirov {

PillButton::PillButton(const QString& text, const QColor& tint, QWidget* parent)
    : QPushButton(text, parent), tint_(tint) {
    QFont label = font();
    label.setPixelSize(qRound(12 * ThemeSnapshot::scale)); // 11.5 rounded to whole pixels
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
    // Text 60 px wide with a 16 px icon gives 60 + 20 + 24 = 104: the icon, a 4 px gap before the
    // title, and 12 px of padding on each side; the height adds 6 px above and 6 px below.
    const int symbol = icon().isNull() ? 0 : iconSize().width() + 4;
    return {metrics.horizontalAdvance(text()) + symbol + 24, metrics.height() + 12};
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pressing and disabling multiply, so a pressed disabled pill draws at 0.8 × 0.45 = 0.36.
    const bool pressed = isDown();
    // A disabled pill fades, so an action that cannot run now does not look pressable.
    painter.setOpacity(buttonOpacity(pressed) * (isEnabled() ? 1.0 : 0.45));
    QColor fill = tint_;
    fill.setAlphaF(fillOpacity(pressed));
    const QRectF box = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, fill);
    painter.setPen(ViewPaint::accentInk(palette(), tint_));
    painter.setFont(font());
    if (icon().isNull()) {
        painter.drawText(box, Qt::AlignCenter, text());
        return;
    }
    // A symbol before the title, the two centred together.
    const QSize side = iconSize();
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    // In a 104 px box with a 16 px icon and 60 px of text, left = (104 − 80) / 2 = 12, the same
    // margin that sizeHint left on each side.
    const qreal left = (box.width() - (side.width() + 4 + textWidth)) / 2;
    painter.drawPixmap(QPointF(left, (box.height() - side.height()) / 2),
                       icon().pixmap(side, devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled));
    painter.drawText(QRectF(left + side.width() + 4, 0, textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

} // namespace vivirov
