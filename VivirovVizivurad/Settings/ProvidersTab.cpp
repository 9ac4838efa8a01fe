/*
 * Builds the providers settings tab: a ProvidersSettingsView over the view model's router, with
 * `parent` passed on.
 */
#include "VivirovVizivurad/Settings/ProvidersTab.h"

#include "VivirovVizivurad/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Settings/ProvidersSettingsView.h"

namespace vivirov {

QWidget* makeProvidersTab(QuintoraViewModel& vm, QWidget* parent) {
    return new ProvidersSettingsView(vm.router(), parent);
}

} // namespace vivirov
