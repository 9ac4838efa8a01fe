#pragma once
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>

class QWidget;

namespace vivirov {

// Small drawing helpers the chat surfaces share.
namespace ViewPaint {

QColor withAlpha(QColor color, double opacity);
// Whether the palette's window is light under dark text (Daylight's).
bool lightGround(const QPalette& palette);
// An accent colour as text or symbol on a wash of itself: deepened toward
// the ink on a light window, unchanged on a dark one.
QColor accentInk(const QPalette& palette, const QColor& accent);
// The strength text of `opacity` is shown at over `palette`'s window:
// raised on a light one, where a faint shade of dark ink does not read.
double strengthOn(const QPalette& palette, double opacity);
// The hierarchical foreground colours over a widget's palette.
QColor primary(const QWidget* widget, double opacity = 1.0);
QColor primary(const QPalette& palette, double opacity);
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
// The platform's translucent materials, as tinted fills of the window colour.
QColor regularMaterial(const QWidget* widget);
QColor regularMaterial(const QPalette& palette);
QColor ultraThinMaterial(const QWidget* widget);

// Sets the colour a label or other widget draws its text in. A shade of the
// text colour around it (primary, secondary, tertiary) follows the ink of
// every later theme at the same strength.
void setForeground(QWidget* widget, const QColor& color);

QPainterPath rounded(const QRectF& rect, double radius);
QPainterPath capsule(const QRectF& rect);
// A soft shadow under a rounded shape: a few faint layers in place of a blur.
void softShadow(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double blur, double dy);

} // namespace ViewPaint
} // namespace vivirov
