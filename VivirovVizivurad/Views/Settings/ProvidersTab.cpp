/*
 * Builds the Providers tab as a providers settings view over the view model's router, with the
 * keyring key store.
 */
#include "VivirovVizivurad/Views/Settings/ProvidersTab.h"

#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/Settings/ProvidersSettingsView.h"

namespace vivirov {

QWidget* makeProvidersTab(QuintoraViewModel& vm, QWidget* parent) {
    return new ProvidersSettingsView(vm.router(), parent);
}

} // namespace vivirov
