/*
 * Sizes the process's thread counts from the CPUs it may run on and applies them at startup.
 * forCPUs gives the core allowance and the kit's worker pool one thread per CPU, and the engine
 * one fewer, but at least one. applyAtStartup passes each count to its setter and keeps what the
 * setter reports. It also lets the engine's pool draw from the same core allowance as the kit's.
 */
#include "VivirovVizivurad/EngineHost/ThreadBudget.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "VivirovKit/Support/CoreAllowance.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "engine/include/vm_engine.h"

namespace vivirov {

ThreadBudget ThreadBudget::forCPUs(unsigned cpus) {
    ThreadBudget b;
    b.total = std::max(1u, cpus);
    b.cores = b.total;
    b.workerPool = b.total;
    // With 8 CPUs the engine gets 7 threads; with 1 CPU it gets 1, since total − 1 would be 0.
    b.engine = std::max(1u, b.total - 1);
    return b;
}

unsigned ThreadBudget::availableCPUs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the CPUs this process may use. The hardware count is the
    // fallback, and both are floored at 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

CoreAllowance& cores(void* ctx) { return *static_cast<CoreAllowance*>(ctx); }

// The engine's pool takes from the same allowance as the kit's pool.
void shareWithEngine(CoreAllowance& allowance) {
    vm_core_allowance hooks{};
    // These lambdas capture nothing, so they convert to plain function pointers; ctx carries the
    // allowance to each of them.
    hooks.try_take = [](void* ctx) { return int32_t(cores(ctx).tryTake()); };
    hooks.charge = [](void* ctx) { cores(ctx).charge(); };
    hooks.give = [](void* ctx) { cores(ctx).give(); };
    hooks.wanted = [](void* ctx) { return int32_t(cores(ctx).wanted()); };
    hooks.ctx = &allowance;
    vm_engine_share_cores(&hooks);
}

} // namespace

ThreadBudget ThreadBudget::applyAtStartup() {
    ThreadBudget b = forCPUs(availableCPUs());
    b.cores = CoreAllowance::setProcessCores(b.cores);
    shareWithEngine(CoreAllowance::process());
    b.workerPool = WorkerPool::setSharedSize(b.workerPool);
    b.engine = unsigned(std::max(1, vm_engine_set_threads(int32_t(b.engine))));
    return b;
}

} // namespace vivirov
