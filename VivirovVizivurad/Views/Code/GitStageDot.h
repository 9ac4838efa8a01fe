#pragma once
#include <QColor>
#include <QPixmap>
#include <QRectF>

#include "VivirovVizivurad/Core/Code/GitStage.h"

class QPainter;

namespace vivirov {

// The mark of a changed file, in the tree and on its diff card alike: the
// colour tells what changed, the fill where: filled when staged, a ring when
// only in the folder (or not followed yet), half filled when both.
namespace GitStageDot {

void paint(QPainter& painter, const QRectF& box, const QColor& colour, GitStage stage);
QPixmap pixmap(const QColor& colour, GitStage stage, int size, qreal devicePixelRatio);

} // namespace GitStageDot

} // namespace vivirov
