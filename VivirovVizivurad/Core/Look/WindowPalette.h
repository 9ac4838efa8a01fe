#pragma once
#include <QColor>
#include <QPalette>

#include "VivirovVizivurad/Core/Look/ThemePalette.h"

namespace vivirov {

// The window's colours under a theme, which its card in the appearance
// sheet previews: surfaces of the theme's ink, tinted faintly with its cyan
// as the card's sample strip is, and near-white text; daylight, the one
// light theme, turns this round: a paper-white surface tinted with its cyan
// and its ink, deepened, as the text. Against the window's background the
// text stands at least 12:1, text at the secondary strength (62 %) at least
// 6:1 (4.5:1 on daylight) and the theme's cyan, which titles, labels and
// links use, at least 4.5:1 (WCAG AA for body text) on the dark themes and
// 3:1 on daylight; the tertiary
// strength (38 %) of captions and placeholders stays near 3:1 (AA for large
// text).
class WindowPalette {
public:
    static QPalette of(const ThemePalette& theme);
    // Daylight's palette: the theme whose window is light.
    static bool isLight(const ThemePalette& theme);
    // The text colour on the theme's window: `text`, or the deepened ink on daylight.
    static QColor textOn(const ThemePalette& theme);
    // The window's background: the ink with a trace of cyan, darker where
    // the cyan needs it to read.
    static QColor surface(const ThemePalette& theme);
    // The text colour on the theme's accent (the user's bubble, cyan into
    // violet): white where it reads at least 3:1 on both, else the theme's
    // dark ink, so a light accent never carries white text.
    static QColor inkOnAccent(const ThemePalette& theme);
    // The WCAG contrast ratio of two opaque colours, 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
    // `color` at `opacity` laid over `below`, as drawn.
    static QColor over(const QColor& color, double opacity, const QColor& below);

    static inline const QColor text = QColor::fromRgbF(0.93f, 0.94f, 0.96f);

    WindowPalette() = delete;
};

} // namespace vivirov
