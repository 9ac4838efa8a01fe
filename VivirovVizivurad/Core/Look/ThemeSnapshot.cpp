/*
 * Holds the current look in static fields, which start as midnight, the system family and scale 1
 * until Appearance copies in its choice, and lets the family override the font design.
 */
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {

ThemePalette ThemeSnapshot::palette = ThemePalette::of(ThemeKind::midnight);
FontKind ThemeSnapshot::family = FontKind::sf;
double ThemeSnapshot::scale = 1.0;

QFont ThemeSnapshot::ui(double size, QFont::Weight weight, FontDesign design) {
    switch (family) {
    case FontKind::sf: break;
    case FontKind::rounded: design = FontDesign::rounded; break;
    case FontKind::serif: design = FontDesign::serif; break;
    case FontKind::mono: design = FontDesign::monospaced; break;
    }
    return systemFont(size, weight, design);
}

} // namespace vivirov
