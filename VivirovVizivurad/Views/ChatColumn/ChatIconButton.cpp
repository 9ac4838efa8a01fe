/*
 * Paints a fixed 32 × 32 button from stored look values: an accent fill and outline while active,
 * a hover wash driven by one MotionDriver channel, and the symbol centred at size_ pixels. setLook
 * replaces every look value at once and repaints; enter and leave events animate the hover channel
 * toward 1 or 0.
 */
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"

#include <QPainter>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

ChatIconButton::ChatIconButton(QString systemName, double size, QColor tint, bool active, QColor accent, QString help,
                               QWidget* parent)
    : QAbstractButton(parent), size_(size) {
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    setLook(std::move(systemName), std::move(tint), active, std::move(accent), std::move(help));
}

void ChatIconButton::setLook(QString systemName, QColor tint, bool active, QColor accent, QString help) {
    systemName_ = std::move(systemName);
    tint_ = std::move(tint);
    active_ = active;
    accent_ = std::move(accent);
    setToolTip(help);
    setAccessibleName(help);
    update();
}

void ChatIconButton::enterEvent(QEnterEvent*) { motion_.animate(hover_, 1, hoverCurve); }

void ChatIconButton::leaveEvent(QEvent*) { motion_.animate(hover_, 0, hoverCurve); }

void ChatIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const QPainterPath shape = ViewPaint::rounded(box, 8);
    if (active_) painter.fillPath(shape, ViewPaint::withAlpha(accent_, 0.14));
    // The wash scales 0.08 by the animated hover value, so halfway through the ease it passes
    // 0.04.
    if (const double wash = hoverWash(); wash > 0) painter.fillPath(shape, ViewPaint::primary(this, 0.08 * wash));
    if (active_) {
        painter.setPen(QPen(ViewPaint::withAlpha(accent_, 0.5), 0.5));
        painter.drawPath(shape);
    }
    // size_ is rounded to whole pixels: a size of 15.6 gives a 16-pixel icon, drawn at (8, 8) in
    // the 32-pixel box.
    const int side = int(std::round(size_));
    const QPixmap icon = Symbols::pixmap(systemName_, side, iconColor(), devicePixelRatioF());
    painter.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0), icon);
}

} // namespace vivirov
