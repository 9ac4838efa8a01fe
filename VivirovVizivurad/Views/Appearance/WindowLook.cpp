#include "VivirovVizivurad/Views/Appearance/WindowLook.h"

#include <QApplication>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"

namespace vivirov {

void WindowLook::follow(Appearance& appearance) {
    auto apply = [&appearance] { QApplication::setPalette(WindowPalette::of(ThemePalette::of(appearance.theme()))); };
    apply();
    // The theme is stored (and this told) before the look is applied and
    // the views restyle: they already read the new colours.
    static QMetaObject::Connection following;
    QObject::disconnect(following);
    following = QObject::connect(&appearance, &Appearance::themeChanged, qApp, apply);
}

} // namespace vivirov
