#pragma once
#include <QColor>
#include <QFont>

class QWidget;

namespace vivirov {

// Small pieces the dashboard panels share.
namespace DashboardPaint {

// The font with extra letter spacing, in points.
QFont tracked(QFont font, double spacing);
// A plain widget filled with one colour (hairlines, bars).
QWidget* filled(const QColor& color, QWidget* parent);

} // namespace DashboardPaint
} // namespace vivirov
