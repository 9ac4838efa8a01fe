#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"

namespace vivirov::CodeEditorPalette {

namespace {
QColor white(double level, double alpha = 1) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }
// `a` moved toward `b` by `share` (0 keeps `a`).
QColor blendToward(const QColor& a, const QColor& b, double share) { return WindowPalette::over(b, share, a); }
const ThemePalette& editorTheme() { return ThemeSnapshot::palette; }
// The syntax colours are the theme's, lifted toward white so that each
// reads on the editor's dark ground in every theme.
QColor liftedForGround(const QColor& c) { return blendToward(c, white(1), 0.25); }
} // namespace

// The ground is the theme's ink, raised a little and tinted with its cyan.
QColor background() { return blendToward(blendToward(editorTheme().ink, white(1), 0.06), editorTheme().cyan, 0.04); }
QColor text() { return white(0.87); }
QColor currentLine() { return white(1.0, 0.045); }
QColor gutterBackground() { return white(0.0, 0.22); }
QColor gutterText() { return white(0.38); }
QColor gutterCurrentText() { return white(0.75); }
QColor keyword() { return liftedForGround(editorTheme().crimson); }
QColor string() { return liftedForGround(editorTheme().gold); }
QColor comment() { return blendToward(white(0.46), editorTheme().cyan, 0.12); }
QColor number() { return liftedForGround(editorTheme().orange); }
QColor type() { return liftedForGround(editorTheme().cyan); }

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
    // Sized as every other text of the window is, a point of the design
    // taken as a pixel: in points the code stood a third larger than the
    // window's own text and a line of 100 columns no longer fitted beside
    // the window's panels.
    font.setPixelSize(std::max(1, int(std::lround(12.5 * ThemeSnapshot::scale))));
    font.setWeight(role == CodeFontRole::semibold ? QFont::DemiBold : QFont::Normal);
    font.setItalic(role == CodeFontRole::italic);
    return font;
}

} // namespace vivirov::CodeEditorPalette
