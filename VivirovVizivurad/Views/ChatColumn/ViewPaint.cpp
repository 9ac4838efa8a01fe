#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

#include "VivirovVizivurad/Core/Look/Appearance.h"

namespace vivirov::ViewPaint {
namespace {

// A shade of dark ink on a light ground reads fainter than the same shade of
// light ink on a dark one: on a light window the strengths text is drawn at
// (30 % and up) are raised, 38 % to 60 % and 62 % to 75 %, so captions stand
// near 4.5:1 on its surfaces as they do on the dark windows, where nothing
// changes. The faint washes and hover tints below 30 % stay as they are.
constexpr double kLightLift = 0.35, kTextStrength = 0.3;

// The strength asked for that `strengthOn` shows as `shown`: a raised
// strength is never below the lowest text strength raised.
double nominalStrength(const QPalette& palette, double shown) {
    if (!lightGround(palette) || shown < kTextStrength + (1 - kTextStrength) * kLightLift) return shown;
    return (shown - kLightLift) / (1 - kLightLift);
}

// The strength a widget's text takes of its surroundings' ink, while it
// follows that ink; and whether it already listens for changes of look.
constexpr const char* kInkOpacity = "vivirovInkOpacity";
constexpr const char* kFollowsLook = "vivirovFollowsLook";

// The palette the widget's surroundings give it: its nearest ancestor's
// whose text is not itself a shade of ink, else the application's.
QPalette surroundingPalette(const QWidget* widget) {
    const QWidget* from = widget->parentWidget();
    while (from && from->property(kInkOpacity).isValid()) from = from->parentWidget();
    return from ? from->palette() : QApplication::palette();
}

void paintText(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

bool lightGround(const QPalette& palette) {
    return palette.color(QPalette::WindowText).lightnessF() < palette.color(QPalette::Window).lightnessF();
}

QColor accentInk(const QPalette& palette, const QColor& accent) {
    if (!lightGround(palette)) return accent;
    // A third of the way to the ink: an accent chosen to read on the light
    // window itself falls short on a wash of its own colour.
    const QColor ink = palette.color(QPalette::WindowText);
    const auto toward = [](double a, double b) { return float(a + (b - a) / 3); };
    return QColor::fromRgbF(toward(accent.redF(), ink.redF()), toward(accent.greenF(), ink.greenF()),
                            toward(accent.blueF(), ink.blueF()), accent.alphaF());
}

QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

double strengthOn(const QPalette& palette, double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    return lightGround(palette) && opacity >= kTextStrength ? opacity + (1 - opacity) * kLightLift : opacity;
}

QColor primary(const QPalette& palette, double opacity) {
    return withAlpha(palette.color(QPalette::WindowText), strengthOn(palette, opacity));
}
QColor primary(const QWidget* widget, double opacity) { return primary(widget->palette(), opacity); }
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
    const QPalette around = surroundingPalette(widget);
    const bool ink = color.rgb() == around.color(QPalette::WindowText).rgb();
    // The strength is kept as asked, before any raise for a light ground.
    widget->setProperty(kInkOpacity, ink ? QVariant(nominalStrength(around, color.alphaF())) : QVariant());
    if (ink && !widget->property(kFollowsLook).toBool()) {
        widget->setProperty(kFollowsLook, true);
        // The application's palette has changed by the time the look's
        // revision is told, so the surroundings already hold the new ink.
        QObject::connect(&Appearance::shared(), &Appearance::revisionChanged, widget, [widget] {
            if (const QVariant opacity = widget->property(kInkOpacity); opacity.isValid())
                paintText(widget, primary(surroundingPalette(widget), opacity.toDouble()));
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
