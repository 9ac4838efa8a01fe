/*
 * Maps each route to its display title and back. routeFromTitle scans allRoutes, so a title gives
 * a route only when it equals one exactly.
 */
#include "VivirovVizivurad/Core/Navigation/AppRoute.h"

namespace vivirov {

QString routeTitle(AppRoute route) {
    switch (route) {
    case AppRoute::chat: return QStringLiteral("Vizivurad Chat");
    case AppRoute::cowork: return QStringLiteral("Co-Work Workspace");
    case AppRoute::code: return QStringLiteral("Vivirov Code");
    case AppRoute::nexus: return QStringLiteral("Nexus & Integrations");
    }
    // Reached only for a value outside the enum, which gets an empty title.
    return {};
}

std::optional<AppRoute> routeFromTitle(const QString& title) {
    for (AppRoute route : allRoutes)
        if (routeTitle(route) == title) return route;
    return std::nullopt;
}

} // namespace vivirov
