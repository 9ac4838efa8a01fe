#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"

#include <QFontDatabase>

namespace vivirov::CodeEditorPalette {

namespace {
QColor white(double level, double alpha = 1) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }
} // namespace

QColor background() { return rgb(0.118, 0.118, 0.125); }
QColor text() { return white(0.87); }
QColor currentLine() { return white(1.0, 0.045); }
QColor gutterBackground() { return white(0.0, 0.22); }
QColor gutterText() { return white(0.38); }
QColor gutterCurrentText() { return white(0.75); }
QColor keyword() { return rgb(0.91, 0.51, 0.66); }
QColor string() { return rgb(0.62, 0.83, 0.56); }
QColor comment() { return white(0.46); }
QColor number() { return rgb(0.95, 0.74, 0.46); }
QColor type() { return rgb(0.46, 0.81, 0.89); }

QColor color(CodeColorRole role) {
    switch (role) {
    case CodeColorRole::keyword: return keyword();
    case CodeColorRole::string: return string();
    case CodeColorRole::comment: return comment();
    case CodeColorRole::number: return number();
    case CodeColorRole::type: return type();
    case CodeColorRole::text: break;
    }
    return text();
}

QFont font(CodeFontRole role) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12.5);
    font.setWeight(role == CodeFontRole::semibold ? QFont::DemiBold : QFont::Normal);
    font.setItalic(role == CodeFontRole::italic);
    return font;
}

} // namespace vivirov::CodeEditorPalette
