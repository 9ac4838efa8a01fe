/*
 * Computes a thread budget from the CPUs this process may run on and applies it once at start-up.
 * The shared core allowance is sized first. The engine is then given C hooks that draw on that
 * allowance. Last, the kit's worker pool and the engine's thread count are set. Each setter
 * reports the size it actually applied, and the returned budget holds those values.
 */
#include "VivirovVizivurad/Core/EngineHost/ThreadBudget.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "VivirovKit/Support/CoreAllowance.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "engine/include/vm_engine.h"

namespace vivirov {

ThreadBudget ThreadBudget::forCPUs(unsigned cpus) {
    ThreadBudget b;
    // Zero CPUs counts as one. With 8 CPUs, total, cores and workerPool are 8 and engine is 7;
    // with 1 CPU, engine stays 1 instead of dropping to 0.
    b.total = std::max(1u, cpus);
    b.cores = b.total;
    b.workerPool = b.total;
    b.engine = std::max(1u, b.total - 1);
    return b;
}

unsigned ThreadBudget::availableCPUs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the affinity query fails, hardware_concurrency is used instead; it may report 0, so the
    // result is raised to at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {
CoreAllowance& allowanceAt(void* ctx) { return *static_cast<CoreAllowance*>(ctx); }
} // namespace

void ThreadBudget::shareWithEngine(CoreAllowance& allowance) {
    vm_core_allowance hooks{};
    // The lambdas capture nothing, so they convert to plain C function pointers; the allowance
    // reaches them only through ctx.
    hooks.try_take = [](void* ctx) { return int32_t(allowanceAt(ctx).tryTake()); };
    // A pass's caller waits for a core as a pool job does: it holds nothing
    // a job needs while it waits, and the grace bounds how long.
    hooks.charge = [](void* ctx) { allowanceAt(ctx).take(); };
    hooks.give = [](void* ctx) { allowanceAt(ctx).give(); };
    hooks.wanted = [](void* ctx) { return int32_t(allowanceAt(ctx).wanted()); };
    // The engine gets a raw pointer, so the allowance must outlive the engine's use of these
    // hooks.
    hooks.ctx = &allowance;
    vm_engine_share_cores(&hooks);
}

ThreadBudget ThreadBudget::applyAtStartup() {
    ThreadBudget b = forCPUs(availableCPUs());
    // The allowance is sized and shared before the pool and engine are sized, so their threads
    // draw on it from the start.
    b.cores = CoreAllowance::setProcessCores(b.cores);
    shareWithEngine(CoreAllowance::process());
    b.workerPool = WorkerPool::setSharedSize(b.workerPool);
    // The engine's answer is clamped to at least 1 before it is stored.
    b.engine = unsigned(std::max(1, vm_engine_set_threads(int32_t(b.engine))));
    return b;
}

} // namespace vivirov
