/*
 * Fixes the engine's thread count once per process, from the environment, the first caller's offer
 * or the usable cores, and keeps the application's shared core allowance behind a mutex. Whichever
 * of thread_budget and set_thread_budget runs first decides, and later offers change nothing.
 */
#include "common/thread_budget.h"

#include <cblas.h>

#include <cstdlib>
#include <mutex>

#include "common/engine_env.h"
#include "common/usable_cores.h"

namespace vm {

namespace {

int g_budget = 0;
std::once_flag g_fixed;

void fix(int offered) {
    std::call_once(g_fixed, [offered] {
        const unsigned hw = usable_cores();
        // When usable_cores returns zero, the count falls back to 8 threads.
        int n = offered >= 1 ? offered : (hw ? int(hw) : 8);
        if (const auto v = env_value("VIVIROV_ENGINE_THREADS")) {
            char* end = nullptr;
            const long want = std::strtol(v->c_str(), &end, 10);
            // Values such as "12x" or "0" are ignored, so n stays as it was.
            if (end != v->c_str() && *end == '\0' && want >= 1 && want <= 64) n = int(want);
        }
        // BLAS work runs inside pool jobs, one call per participant, so
        // OpenBLAS's own threads would only compete with the pool's.
        openblas_set_num_threads(1);
        g_budget = n;
    });
}

} // namespace

int thread_budget() {
    fix(0);
    return g_budget;
}

int set_thread_budget(int threads) {
    fix(threads);
    return g_budget;
}

namespace {
std::mutex g_cores_mu;
vm_core_allowance g_cores{};
} // namespace

vm_core_allowance shared_cores() {
    std::lock_guard<std::mutex> lk(g_cores_mu);
    return g_cores;
}

void share_cores(const vm_core_allowance* cores) {
    // If any of the four functions is missing, the stored allowance becomes all null.
    const bool whole = cores != nullptr && cores->try_take && cores->charge && cores->give && cores->wanted;
    std::lock_guard<std::mutex> lk(g_cores_mu);
    g_cores = whole ? *cores : vm_core_allowance{};
}

} // namespace vm
