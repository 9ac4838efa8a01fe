/*
 * Darkens and restores windows for deep-read mode, one record per window. apply picks a target
 * through choose and, on the first "on", records its translucency, auto-fill and palette. On "off"
 * it replays that record and erases it. A window destroyed while darkened drops out of the record.
 */
#include "VivirovVizivurad/Views/App/Columns/DeepReadSwitch.h"

#include <QVariant>
#include <QWidget>

namespace vivirov {

// 3.5 % white, fully opaque.
const QColor DeepReadSwitch::darkBackground(9, 9, 9);

void DeepReadSwitch::markQuickAskPanel(QWidget* window) { window->setProperty(quickAskPanelProperty, true); }

bool DeepReadSwitch::isQuickAskPanel(const QWidget* window) {
    // Null and unmarked windows are not the panel.
    return window && window->property(quickAskPanelProperty).toBool();
}

QWidget* DeepReadSwitch::choose(QWidget* host, const QList<QWidget*>& windows) {
    // A known host wins, even if it is the panel.
    if (host) return host;
    QWidget* first = nullptr;
    for (QWidget* window : windows) {
        // The floating panel is never the window to darken, shown or not.
        if (!window || isQuickAskPanel(window)) continue;
        if (window->isVisible()) return window;
        // Kept as the fallback when no eligible window is visible; if none qualify at all, the
        // result is nullptr.
        if (!first) first = window;
    }
    return first;
}

QWidget* DeepReadSwitch::apply(bool on, QWidget* host, const QList<QWidget*>& windows) {
    QWidget* window = choose(host, windows);
    if (!window) return nullptr;
    if (on) {
        // Saved only when absent, so a repeated "on" keeps the look from before darkening.
        if (!saved_.contains(window)) {
            // With guard_ as context, the handler ends with this switch; erasing the key keeps a
            // later window at the same address from matching a stale record.
            QObject::connect(window, &QObject::destroyed, &guard_, [this, window] { saved_.remove(window); });
            saved_.insert(window, Look{window->testAttribute(Qt::WA_TranslucentBackground),
                                       window->autoFillBackground(), window->testAttribute(Qt::WA_SetPalette),
                                       window->palette()});
        }
        QPalette dark = window->palette();
        dark.setColor(QPalette::Window, darkBackground);
        window->setAttribute(Qt::WA_TranslucentBackground, false);
        // Opaque and auto-filled, so Qt fills the background with the Window role, which now holds
        // the dark colour.
        window->setAutoFillBackground(true);
        window->setPalette(dark);
        return window;
    }
    const auto found = saved_.find(window);
    // Turning off a window that was never darkened changes nothing.
    if (found == saved_.end()) return window;
    const Look look = *found;
    saved_.erase(found);
    window->setAttribute(Qt::WA_TranslucentBackground, look.translucent);
    window->setAutoFillBackground(look.autoFill);
    // A window that had its own palette gets it back; otherwise a default-constructed palette
    // replaces the dark one.
    window->setPalette(look.ownPalette ? look.palette : QPalette());
    return window;
}

} // namespace vivirov
