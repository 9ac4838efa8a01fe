#include "VivirovVizivurad/Settings/ProvidersTab.h"

#include "VivirovVizivurad/App/RoutePlaceholder.h"

namespace vivirov {

QWidget* makeProvidersTab(QuintoraViewModel&, QWidget* parent) {
    // Stands in until the provider settings screen exists.
    auto* placeholder = new RoutePlaceholder(QStringLiteral("network"), QStringLiteral("Providers"), parent);
    placeholder->setMinimumHeight(320);
    return placeholder;
}

} // namespace vivirov
