#include "gemm_route.h"

#include "common/engine_env.h"
#include "ggml_blocks.h"

namespace vm::apex {

namespace {

// The three route switches, read together by the first batched call that
// reaches one of their tests and fixed for the process from then on: one
// reading, so a switch written while that call runs cannot leave the three
// disagreeing or two first callers with different routes.
struct RouteSwitches {
    bool amx_full, amx_pc, qk_pc;
};

const RouteSwitches& route_switches() {
    static const RouteSwitches s = [] {
        RouteSwitches r{};
        r.amx_full = env_starts_with_1("VIVIROV_AMX_FULL");
        const auto pc = env_value("VIVIROV_AMX_PC");
        r.amx_pc = !(pc && !pc->empty() && (*pc)[0] == '0');
        r.qk_pc = env_is("VIVIROV_QK_AMX_PC", "0") ? false : r.amx_pc;
        return r;
    }();
    return s;
}

bool amx_pc_on() { return route_switches().amx_pc; }
bool amx_full_on() { return route_switches().amx_full; }
bool qk_pc_on() { return route_switches().qk_pc; }

} // namespace

GemmRoute gemm_route(uint32_t type, int32_t N, int32_t K, int32_t M) {
    if (M == 1) return GemmRoute::gemv;
    if (type == kGgmlF32 && N >= 64) return GemmRoute::f32_sgemm;
    if (K % 32 == 0 && type == kGgmlQ8_0 && amx_full_on() && N >= 64 && K >= 32 &&
        int64_t(K) * int64_t(N) <= 67108864)
        return GemmRoute::amx_full;
    if (K % 32 == 0 && type == kGgmlQ8_0 && amx_pc_on() && N >= 64 && K >= 64) return GemmRoute::amx_pc;
    if (K % 256 == 0 && (type == kGgmlQ4_K || type == kGgmlQ5_K || type == kGgmlQ6_K) && qk_pc_on() && N >= 64 &&
        K >= 256)
        return GemmRoute::qk_pc;
    return GemmRoute::fused_rows;
}

const char* gemm_route_name(GemmRoute route) {
    switch (route) {
    case GemmRoute::gemv: return "gemv";
    case GemmRoute::f32_sgemm: return "f32_sgemm";
    case GemmRoute::amx_full: return "amx_full";
    case GemmRoute::amx_pc: return "amx_pc";
    case GemmRoute::qk_pc: return "qk_pc";
    case GemmRoute::fused_rows: return "fused_rows";
    }
    return "?";
}

} // namespace vm::apex
