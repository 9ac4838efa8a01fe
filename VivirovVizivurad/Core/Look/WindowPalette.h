#pragma once
#include <QColor>
#include <QPalette>

#include "VivirovVizivurad/Core/Look/ThemePalette.h"

namespace vivirov {

// The window's colours under a theme, which its card in the appearance
// sheet previews: surfaces of the theme's ink, tinted faintly with its cyan
// as the card's sample strip is, and near-white text. Every theme's ink is
// dark, so the text reads alike in all of them: against the window's
// background the text stands at least 12:1, text at the secondary strength
// (62 %) at least 6:1 and the theme's cyan, which titles, labels and links
// use, at least 4.5:1 (WCAG AA for body text); the tertiary strength (38 %)
// of captions and placeholders stays near 3:1 (AA for large text).
class WindowPalette {
public:
    static QPalette of(const ThemePalette& theme);
    // The window's background: the ink with a trace of cyan, darker where
    // the cyan needs it to read.
    static QColor surface(const ThemePalette& theme);
    // The WCAG contrast ratio of two opaque colours, 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
    // `color` at `opacity` laid over `below`, as drawn.
    static QColor over(const QColor& color, double opacity, const QColor& below);

    static inline const QColor text = QColor::fromRgbF(0.93f, 0.94f, 0.96f);

    WindowPalette() = delete;
};

} // namespace vivirov
