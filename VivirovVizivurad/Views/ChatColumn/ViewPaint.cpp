#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

#include "VivirovVizivurad/Core/Look/Appearance.h"

namespace vivirov::ViewPaint {
namespace {

// The strength a widget's text takes of its surroundings' ink, while it
// follows that ink; and whether it already listens for changes of look.
constexpr const char* kInkOpacity = "vivirovInkOpacity";
constexpr const char* kFollowsLook = "vivirovFollowsLook";

// The text colour the widget's surroundings give it: its nearest ancestor
// whose text is not itself a shade of ink, else the application's.
QColor surroundingInk(const QWidget* widget) {
    const QWidget* from = widget->parentWidget();
    while (from && from->property(kInkOpacity).isValid()) from = from->parentWidget();
    return (from ? from->palette() : QApplication::palette()).color(QPalette::WindowText);
}

void paintText(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

QColor primary(const QWidget* widget, double opacity) {
    return withAlpha(widget->palette().color(QPalette::WindowText), opacity);
}
QColor secondary(const QWidget* widget) { return primary(widget, 0.62); }
QColor tertiary(const QWidget* widget) { return primary(widget, 0.38); }

QColor regularMaterial(const QWidget* widget) { return regularMaterial(widget->palette()); }
QColor regularMaterial(const QPalette& palette) { return withAlpha(palette.color(QPalette::Window).lighter(112), 0.86); }
QColor ultraThinMaterial(const QWidget* widget) {
    return withAlpha(widget->palette().color(QPalette::Window).lighter(118), 0.55);
}

void setForeground(QWidget* widget, const QColor& color) {
    // Text in a shade of the surroundings' ink keeps that shade of the ink
    // the next theme brings: the colour itself was read from the theme that
    // was current when the widget was built, and would stay light on a light
    // window. Other colours (an accent, a warning) are the caller's to keep.
    const bool ink = color.rgb() == surroundingInk(widget).rgb();
    widget->setProperty(kInkOpacity, ink ? QVariant(color.alphaF()) : QVariant());
    if (ink && !widget->property(kFollowsLook).toBool()) {
        widget->setProperty(kFollowsLook, true);
        // The application's palette has changed by the time the look's
        // revision is told, so the surroundings already hold the new ink.
        QObject::connect(&Appearance::shared(), &Appearance::revisionChanged, widget, [widget] {
            if (const QVariant opacity = widget->property(kInkOpacity); opacity.isValid())
                paintText(widget, withAlpha(surroundingInk(widget), opacity.toDouble()));
        });
    }
    paintText(widget, color);
}

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    const double r = std::min(rect.width(), rect.height()) / 2;
    return rounded(rect, r);
}

void softShadow(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double blur, double dy) {
    if (color.alpha() == 0) return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const int layers = std::max(1, int(blur / 2));
    QColor layer = withAlpha(color, color.alphaF() / layers);
    for (int i = layers; i >= 1; --i) {
        const double grow = blur * i / layers / 2;
        painter.fillPath(rounded(rect.adjusted(-grow, -grow + dy, grow, grow + dy), radius + grow), layer);
    }
    painter.restore();
}

} // namespace vivirov::ViewPaint
