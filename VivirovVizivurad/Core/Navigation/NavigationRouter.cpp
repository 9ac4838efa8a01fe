/*
 * Stores a route change and signals it with both the old and the new route, skipping repeats.
 */
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"

namespace vivirov {

void NavigationRouter::setCurrentRoute(AppRoute route) {
    if (route == currentRoute_) return;
    const AppRoute from = currentRoute_;
    currentRoute_ = route;
    emit currentRouteChanged(from, route);
}

} // namespace vivirov
