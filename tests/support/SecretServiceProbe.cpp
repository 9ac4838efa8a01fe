/*
 * Asks libsecret once for the Secret Service and caches whether it answered, releasing any error
 * and service.
 */
#include "tests/support/SecretServiceProbe.h"

#include <libsecret/secret.h>

namespace vivirov::test {

bool secretServiceAnswers() {
    // The static initializer runs the probe only on the first call.
    static const bool available = [] {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (error) g_error_free(error);
        if (service) g_object_unref(service);
        return service != nullptr;
    }();
    return available;
}

} // namespace vivirov::test
