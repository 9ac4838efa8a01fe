/*
 * Each setting is a function-local static, created on first use. It is returned by reference so
 * callers can change the process defaults, and process_evs copies them.
 */
#include "vm_cabi_v2/experts/evs_settings.h"

namespace vm::apex {

int32_t& g_evs_mode() {
    static int32_t v = 1;
    return v;
}
float& g_evs_lambda() {
    static float v = 1.0f;
    return v;
}
float& g_evs_rho() {
    static float v = 3.0f;
    return v;
}
float& g_evs_alpha_fixed() {
    static float v = 1.0f;
    return v;
}

EvsSettings process_evs() { return {g_evs_mode(), g_evs_lambda(), g_evs_rho(), g_evs_alpha_fixed()}; }

} // namespace vm::apex
