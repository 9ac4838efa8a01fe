#pragma once
#include <QColor>
#include <QFont>

class QLabel;
class QString;
class QWidget;

namespace vivirov {

// Small pieces the dashboard panels share.
namespace DashboardPaint {

// The font with extra letter spacing, in points.
QFont tracked(QFont font, double spacing);
// A plain widget filled with one colour (hairlines, bars).
QWidget* filled(const QColor& color, QWidget* parent);
// A one-pixel rule in the primary colour at `opacity`.
QWidget* divider(QWidget* parent, double opacity);
// The fixed monospaced system font.
QFont mono(double size, QFont::Weight weight);
// The font a model's name is set in, in the feed and over it.
QFont modelFont();
// A plain-text label in a font and colour.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent);

} // namespace DashboardPaint
} // namespace vivirov
