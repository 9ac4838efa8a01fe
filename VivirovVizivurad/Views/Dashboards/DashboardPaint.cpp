/*
 * Small factory functions the dashboards share for fonts, filled rules and plain-text labels, each
 * widget created under the given parent so that parent owns it.
 */
#include "VivirovVizivurad/Views/Dashboards/DashboardPaint.h"

#include <QLabel>
#include <QWidget>

#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov::DashboardPaint {

QFont tracked(QFont font, double spacing) {
    // AbsoluteSpacing adds the same gap between letters at any font size, so 1.2 means 1.2 units
    // more per letter.
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

QWidget* filled(const QColor& color, QWidget* parent) {
    auto* widget = new QWidget(parent);
    // With autofill on, the Window role paints the whole widget in `color`, so hairlines and bars
    // need no paint event of their own.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    return widget;
}

QWidget* divider(QWidget* parent, double opacity) {
    QWidget* line = filled(ViewPaint::primary(parent, opacity), parent);
    line->setFixedHeight(1);
    return line;
}

QFont mono(double size, QFont::Weight weight) { return systemFont(size, weight, FontDesign::monospaced); }

QFont modelFont() { return ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard); }

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    // Plain text makes model names or statuses that contain markup show literally.
    l->setTextFormat(Qt::PlainText);
    ViewPaint::setForeground(l, color);
    return l;
}

} // namespace vivirov::DashboardPaint
