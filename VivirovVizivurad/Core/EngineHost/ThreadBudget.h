#pragma once

namespace vivirov {

class CoreAllowance;

// One thread count for the whole process, fixed where the app starts: the
// CPUs this process may run on (its affinity, not every core of the
// machine). It sizes one allowance of cores that the kit's shared worker pool
// and the engine's pool both take from, so together they never keep more
// threads busy than that; the engine's pool has one thread less, so a decode
// alone leaves a core to the GUI thread.
struct ThreadBudget {
    unsigned total = 1;
    unsigned cores = 1; // the shared allowance
    unsigned workerPool = 1;
    unsigned engine = 1;

    static ThreadBudget forCPUs(unsigned cpus);
    // The CPUs in this process's affinity mask (at least 1).
    static unsigned availableCPUs();
    // Computes the budget, sizes the process's allowance of cores, shares it
    // with the engine and hands the pool and the engine their thread counts;
    // call before either starts any work. Returns what they took.
    static ThreadBudget applyAtStartup();
    // Makes the engine's pools made from now on take from `cores`, as the
    // kit's shared pool does (applyAtStartup shares the process's).
    static void shareWithEngine(CoreAllowance& cores);
};

} // namespace vivirov
