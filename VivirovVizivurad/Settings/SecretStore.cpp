/*
 * The keyring SecretStore is built from Keychain's read, save and remove functions, in that order.
 */
#include "VivirovVizivurad/Settings/SecretStore.h"

#include "VivirovVizivurad/Platform/Keychain.h"

namespace vivirov {

SecretStore SecretStore::keyring() {
    return {&Keychain::read, &Keychain::save, &Keychain::remove};
}

} // namespace vivirov
