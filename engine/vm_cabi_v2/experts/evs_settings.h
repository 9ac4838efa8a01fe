#pragma once
// How the om2 hybrid product mixes its int8 residual into the low-rank
// result: mode 1 scales the residual to the low-rank output's energy
// (times lambda, clamped to 0.05…8), any other mode uses alpha_fixed; rho > 0
// caps the result's RMS at rho times the low-rank RMS. An engine's forward
// pass keeps its own EvsSettings and hands them to the product, so two
// engines in one process never mix each other's; the process-wide values
// are the defaults a new pass starts from and what callers without a pass
// of their own use.
#include <cstdint>

namespace vm::apex {

struct EvsSettings {
    int32_t mode = 1;
    float lambda = 1.0f;
    float rho = 3.0f;
    float alpha_fixed = 1.0f;
};

// The process-wide values below as one record.
EvsSettings process_evs();

int32_t& g_evs_mode();        // 1
float& g_evs_lambda();        // 1.0
float& g_evs_rho();           // 3.0
float& g_evs_alpha_fixed();   // 1.0

} // namespace vm::apex
