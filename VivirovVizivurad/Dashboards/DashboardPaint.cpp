/*
 * Two helpers for the dashboard panels: a copy of a font with absolute letter spacing, and a new
 * child widget painted in one colour.
 */
#include "VivirovVizivurad/Dashboards/DashboardPaint.h"

#include <QWidget>

namespace vivirov::DashboardPaint {

QFont tracked(QFont font, double spacing) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

QWidget* filled(const QColor& color, QWidget* parent) {
    auto* widget = new QWidget(parent);
    // Without auto-fill, the Window colour set below would never be painted behind the widget.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    return widget;
}

} // namespace vivirov::DashboardPaint
