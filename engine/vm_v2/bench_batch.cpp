// Batched decode throughput of a DeepSeek-V4 engine, with a detailed trace.
#include <algorithm>
#include <cstdlib>
#include <exception>

#include <vm_engine_v2.h>
#include "common/engine_env.h"
#include "common/engine_log.h"
#include "vm_cabi_v2/experts/evs_settings.h"
#include "vm_cabi_v2/experts/om2_binding.h"
#include "vm_v2/batch_bench.h"
#include "vm_v2/engine_wrapper.h"
#include "vm_v2/zov4_slot_model.h"
#include "zov4/zov4_forward.h"

namespace {

using vm::zov4::ZOV4Forward;

// Returns the expert pin budget in bytes. VIVIROV_OM2_PIN_MB is taken only from 1 to 4096
// megabytes; for example, 512 becomes 536870912. An empty, unparsable (atol gives 0) or
// out-of-range value falls back to 256 MiB under VIVIROV_FAST_BENCH and 4 GiB otherwise.
unsigned long om2_budget() {
    if (const auto v = vm::env_value("VIVIROV_OM2_PIN_MB"); v && !v->empty()) {
        const long mb = std::atol(v->c_str());
        if (mb >= 1 && mb <= 4096) return (unsigned long)mb * 1048576UL;
    }
    return vm::env_switch_on("VIVIROV_FAST_BENCH") ? 268435456UL : 4294967296UL;
}

// The bench lock: expert 0 only, no residual, GPU products where a device is.
void bench_lock(ZOV4Forward& f) {
    // The forward's mutex is held across every setting below, so another holder of it never runs
    // between binding, prewarm and routing mode.
    std::lock_guard lock(f.mutex());
    vivirov::zov4_gpu_when_present(f);
    f.set_n1_cpu_only(false);
    const std::string dir = vm::apex::resolve_om2_dir();
    f.bind_om2(dir, om2_budget());
    // Under fast bench, expert 0 is not prewarmed here, which shortens setup.
    if (vm::env_switch_on("VIVIROV_FAST_BENCH"))
        vm::log_line("[FAST_BENCH] skip full prewarm_om2_expert (L0 async only at multi_seq_init)");
    else
        f.prewarm_om2_expert(0);
    // The routing mode is set only after the binding and any prewarm.
    vivirov::zov4_expert0_mode(f);
    // chat_generate reads this variable and treats a first character of '0' as CPU only. The value
    // passed here is "1".
    vm::env_set("VIVIROV_GPU_N1", "1", false);
    vm::log_line("[vm_v2] PHASE8 bench-lock residual=0 EVS=off gpu=1 n1_cpu_only=0");
}

} // namespace

// Return codes: -1 for a null handle or a non-ZOV4 engine, -2 when an exception escapes,
// run_batch_bench's own code when it fails, and 0 on success. The output pointers may be null and
// are written only on success.
extern "C" int32_t vivirov_vm_v2_bench_batch_tps(EngineWrapper* handle, int32_t B, int32_t n_decode, double* out_tps,
                                                 double* out_wall_s, int32_t* out_tokens) {
    if (!handle) return -1;
    if (!handle->engine.is_zov4_ || !handle->engine.zov4_) {
        vm::log_line("[vm_v2] bench_batch_tps: not a ZOV4 engine");
        return -1;
    }
    ZOV4Forward& f = *handle->engine.zov4_;
    // Decode steps are kept to 1..64. For example, 100 becomes 64 and 0 becomes 1.
    n_decode = std::clamp(n_decode, 1, 64);
    B = vivirov::bench_batch_size(B);
    // The recipe is applied before bench_lock, so the lock's settings come after it.
    vivirov_vm_v2_apply_working_recipe();
    try {
        bench_lock(f);
        vivirov::BatchBenchResult r;
        const int32_t rc = vivirov::run_batch_bench(vivirov::zov4_slot_model(f), handle->tokenizer.get(), B,
                                                    n_decode, r);
        // A failing run returns at once: no output is written and no profile is logged.
        if (rc != 0) return rc;
        if (out_tps) *out_tps = r.tps;
        if (out_wall_s) *out_wall_s = r.wall_s;
        if (out_tokens) *out_tokens = r.tokens;
        // The profile counters and the forced expert are read after the run, so they cover this
        // batch.
        vm::log_line("[vm_v2] bench_batch_tps B=%d n_decode=%d tokens=%d wall=%.3fs tps=%.4f gout=%.3fs moe=%.3fs "
                     "q=%.3fs force_expert=%d",
                     B, n_decode, r.tokens, r.wall_s, r.tps, f.profile(vm::zov4::kProfGout),
                     f.profile(vm::zov4::kProfMoe), f.profile(vm::zov4::kProfQ), f.routing().forced_expert);
        vm::log_line("[vm_v2] prof_batch hc=%.3fs qkv=%.3fs rope=%.3fs kv=%.3fs mha=%.3fs gout=%.3fs res=%.3fs "
                     "lm=%.3fs",
                     f.profile(vm::zov4::kProfBHc), f.profile(vm::zov4::kProfBQkv), f.profile(vm::zov4::kProfBRope),
                     f.profile(vm::zov4::kProfBKv), f.profile(vm::zov4::kProfBMha), f.profile(vm::zov4::kProfBGout),
                     f.profile(vm::zov4::kProfBRes), f.profile(vm::zov4::kProfBLm));
        vm::log_line("[om2] %s", f.om2_prefetch_stats().c_str());
        return 0;
    } catch (const std::exception& e) {
        vm::log_line("[vm_v2] bench_batch_tps: failed (%s)", e.what());
        return -2;
    }
}
