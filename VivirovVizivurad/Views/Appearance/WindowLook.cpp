#include "VivirovVizivurad/Views/Appearance/WindowLook.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"
#include "VivirovVizivurad/Views/Appearance/TextScaleFollower.h"

namespace vivirov {

void WindowLook::follow(Appearance& appearance) {
    auto apply = [&appearance] {
        QApplication::setPalette(WindowPalette::of(ThemePalette::of(appearance.theme())));
        // The widgets would take the new palette only once the event loop
        // runs again, after the views have restyled from their old ink (light
        // text chosen for a dark window stays on a light one): each takes it
        // now. A child reached before its parent takes it again from the
        // parent when the parent takes it.
        QEvent changed(QEvent::ApplicationPaletteChange);
        for (QWidget* widget : QApplication::allWidgets()) QCoreApplication::sendEvent(widget, &changed);
    };
    apply();
    // The theme is stored (and this told) before the look is applied and
    // the views restyle: they already read the new colours.
    static QMetaObject::Connection following;
    QObject::disconnect(following);
    following = QObject::connect(&appearance, &Appearance::themeChanged, qApp, apply);

    // The scale is told before the snapshot takes it, so the fonts on screen
    // are still at the old one and every view restyles after this at the new.
    TextScaleFollower::scaleApplicationFont(appearance.fontScale());
    static QMetaObject::Connection scaling;
    QObject::disconnect(scaling);
    scaling = QObject::connect(&appearance, &Appearance::fontScaleChanged, qApp, [&appearance] {
        TextScaleFollower::rescaleAll(ThemeSnapshot::scale, appearance.fontScale());
    });
}

} // namespace vivirov
