#pragma once
#include <QFont>

class QWidget;

namespace vivirov {

// Carries a change of text size to fonts already on screen. Views build their
// fonts at the size in force when they build them (the system font is sized
// by the text scale); a widget that set its font once and never restyles
// would keep the old size, so on a change each font set on a widget is sized
// again from the size it was designed at, and the application font with it.
class TextScaleFollower {
public:
    // Every widget's own font, from `from` to `to`; the application's font
    // becomes its design size times `to`.
    static void rescaleAll(double from, double to);
    // One widget's own font (a widget that inherits its font is left alone).
    static void rescale(QWidget& widget, double from, double to);
    // `font` at `design` size times `scale`, in pixels or points as it was set.
    static QFont sized(QFont font, double design, double scale);
    // The application font at `scale` (its design size is the one it had
    // when first scaled).
    static void scaleApplicationFont(double scale);

    TextScaleFollower() = delete;
};

} // namespace vivirov
