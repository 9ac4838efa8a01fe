/*
 * Binds the default store's read, save and remove to the Keychain functions.
 */
#include "VivirovVizivurad/Core/Providers/SecretStore.h"

#include "VivirovVizivurad/Core/Platform/Keychain.h"

namespace vivirov {

SecretStore SecretStore::keyring() {
    return {&Keychain::read, &Keychain::save, &Keychain::remove};
}

} // namespace vivirov
