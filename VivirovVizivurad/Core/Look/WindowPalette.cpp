#include "VivirovVizivurad/Core/Look/WindowPalette.h"

#include <algorithm>
#include <cmath>

namespace vivirov {
namespace {

double linear(double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

const QColor white = QColor::fromRgbF(1, 1, 1);

} // namespace

QColor WindowPalette::over(const QColor& color, double opacity, const QColor& below) {
    return mix(below, color, std::clamp(opacity, 0.0, 1.0));
}

double WindowPalette::contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool WindowPalette::isLight(const ThemePalette& theme) { return theme == ThemePalette::of(ThemeKind::daylight); }

QColor WindowPalette::textOn(const ThemePalette& theme) {
    // The ink deepened by half, so that text at the secondary strength still
    // reads on the light window.
    return isLight(theme) ? mix(theme.ink, QColor(Qt::black), 0.5) : text;
}

QColor WindowPalette::surface(const ThemePalette& theme) {
    if (isLight(theme)) return mix(white, theme.cyan, 0.05);
    // The ink with the card's trace of cyan, darkened by tenths where the
    // cyan would not read on it.
    QColor surface = mix(theme.ink, theme.cyan, 0.05);
    for (int step = 0; step < 20 && contrast(theme.cyan, surface) < 4.5; ++step)
        surface = mix(surface, QColor(Qt::black), 0.1);
    return surface;
}

QPalette WindowPalette::of(const ThemePalette& theme) {
    const QColor window = surface(theme);
    const bool light = isLight(theme);
    const QColor text = textOn(theme);
    // Raised surfaces (buttons, cards, fields' frames) step towards white;
    // text fields and editors sink below the window (on daylight, fields
    // are white and raised surfaces a shade darker, so they still stand out).
    const QColor base = light ? white : mix(window, QColor(Qt::black), 0.2);
    const QColor raised = light ? mix(window, QColor(Qt::black), 0.05) : mix(window, white, 0.08);
    const QColor placeholder = over(text, 0.45, base);
    const QColor disabled = over(text, 0.38, window);

    QPalette palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, off ? disabled : text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, light ? mix(base, theme.ink, 0.04) : mix(base, white, 0.05));
        palette.setColor(group, QPalette::Text, off ? disabled : text);
        palette.setColor(group, QPalette::PlaceholderText, placeholder);
        palette.setColor(group, QPalette::Button, raised);
        palette.setColor(group, QPalette::ButtonText, off ? disabled : text);
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::ToolTipBase, light ? white : mix(window, white, 0.12));
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Light, mix(window, white, 0.22));
        palette.setColor(group, QPalette::Midlight, mix(window, white, 0.14));
        palette.setColor(group, QPalette::Mid, mix(window, white, 0.10));
        palette.setColor(group, QPalette::Dark, mix(window, QColor(Qt::black), 0.35));
        palette.setColor(group, QPalette::Shadow, QColor(Qt::black));
        palette.setColor(group, QPalette::Highlight, off ? mix(window, light ? theme.ink : white, 0.16) : theme.cyan);
        // Selected text takes whichever of the ink and white reads better on the cyan.
        palette.setColor(group, QPalette::HighlightedText,
                         contrast(theme.ink, theme.cyan) >= contrast(white, theme.cyan) ? theme.ink : white);
        palette.setColor(group, QPalette::Link, theme.cyan);
        palette.setColor(group, QPalette::LinkVisited, theme.violet);
    }
    return palette;
}

QColor WindowPalette::inkOnAccent(const ThemePalette& theme) {
    const QColor white(Qt::white);
    const QColor& dark = theme.ink;
    auto least = [&](const QColor& ink) { return std::min(contrast(ink, theme.cyan), contrast(ink, theme.violet)); };
    return least(white) >= 3 || least(white) >= least(dark) ? white : dark;
}

} // namespace vivirov
