/*
 * Paints a settings card through a RefinedElevation with corner 12 and a 0.5 ring width; setRing
 * swaps the ring colour and width and repaints.
 */
#include "VivirovVizivurad/Views/Settings/ElevatedCard.h"

#include <QPainter>

namespace vivirov {

ElevatedCard::ElevatedCard(QWidget* parent) : QWidget(parent) {
    elevation_.corner = 12;
    elevation_.ringWidth = 0.5;
}

void ElevatedCard::setRing(std::optional<QColor> ring, double width) {
    elevation_.ring = ring;
    elevation_.ringWidth = width;
    update();
}

void ElevatedCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    elevation_.paint(painter, QRectF(rect()).adjusted(1, 1, -1, -2), palette());
}

} // namespace vivirov
