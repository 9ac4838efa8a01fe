/*
 * Builds a font in one of four designs: the general or fixed system face, a generic serif, or a
 * list of rounded families that ends in the system face. It then sizes the font from the design
 * size and the user's text scale, and sets the weight.
 */
#include "VivirovVizivurad/Core/Look/SystemFont.h"

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

#include <QFontDatabase>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace vivirov {

QFont systemFont(double pixels, QFont::Weight weight, FontDesign design) {
    QFont font;
    switch (design) {
    case FontDesign::standard:
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        break;
    case FontDesign::monospaced:
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::TypeWriter);
        break;
    case FontDesign::serif:
        // Serif starts from a default QFont and names only the generic family, so font matching,
        // guided by the Serif hint, picks the face.
        font.setFamilies({QStringLiteral("serif")});
        font.setStyleHint(QFont::Serif);
        break;
    case FontDesign::rounded:
        // Linux has no rounded system face: take a common rounded family when
        // one is installed, else the plain sans face.
        font.setFamilies({QStringLiteral("Nunito"), QStringLiteral("Quicksand"),
                          QStringLiteral("Comfortaa"), QStringLiteral("Varela Round"),
                          QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
        font.setStyleHint(QFont::SansSerif);
        break;
    }
    // For example, 14 px at scale 1.2 gives 16.8, which rounds to 17; the floor of 1 keeps a tiny
    // size from reaching zero. The scale is read at call time, so a font built before a change
    // keeps its old size.
    font.setPixelSize(std::max(1, int(std::lround(pixels * ThemeSnapshot::scale))));
    font.setWeight(weight);
    return font;
}

} // namespace vivirov
