#include "VivirovVizivurad/Views/Appearance/TextScaleFollower.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace vivirov {

namespace {
// The size a font was designed at (the size at scale 1), and the size this
// class last gave it: a widget that has since set a font of its own built
// it at the scale then in force, so its design size is read again.
constexpr const char* kDesignFontSize = "vivirovDesignFontSize";
constexpr const char* kGivenFontSize = "vivirovGivenFontSize";

double fontSizeOf(const QFont& font) { return font.pixelSize() > 0 ? double(font.pixelSize()) : font.pointSizeF(); }
} // namespace

QFont TextScaleFollower::sized(QFont font, double design, double scale) {
    if (font.pixelSize() > 0) font.setPixelSize(std::max(1, int(std::lround(design * scale))));
    else font.setPointSizeF(std::max(1.0, design * scale));
    return font;
}

void TextScaleFollower::rescale(QWidget& widget, double from, double to) {
    if (!widget.testAttribute(Qt::WA_SetFont) || from <= 0) return;
    const QFont font = widget.font();
    const double now = fontSizeOf(font);
    if (now <= 0) return;
    const QVariant given = widget.property(kGivenFontSize);
    double design = widget.property(kDesignFontSize).toDouble();
    if (!given.isValid() || given.toDouble() != now || design <= 0) design = now / from;
    const QFont next = sized(font, design, to);
    widget.setProperty(kDesignFontSize, design);
    widget.setProperty(kGivenFontSize, fontSizeOf(next));
    if (next != font) widget.setFont(next);
}

void TextScaleFollower::scaleApplicationFont(double scale) {
    static const QFont design = QApplication::font();
    static const double designSize = fontSizeOf(design);
    if (designSize <= 0) return;
    const QFont next = sized(design, designSize, scale);
    if (next != QApplication::font()) QApplication::setFont(next);
}

void TextScaleFollower::rescaleAll(double from, double to) {
    if (from == to) return;
    scaleApplicationFont(to);
    for (QWidget* widget : QApplication::allWidgets()) rescale(*widget, from, to);
}

} // namespace vivirov
