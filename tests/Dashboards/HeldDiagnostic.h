/*
 * The runner counts the run, records its thread, and blocks on a condition variable until
 * release() opens it. It then fills the stats with fixed figures and returns the code given at
 * construction. Once release() has been called, the gate stays open, so every later run passes
 * straight through. The destructor also calls release(), so a run still held is let go.
 */
#pragma once
// A paging diagnostic that holds on its worker until the test lets it end,
// counting its runs and noting the thread each ran on.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

namespace vivirov::test {

class HeldDiagnostic {
public:
    explicit HeldDiagnostic(int32_t rc = 0) : rc_(rc) {}
    ~HeldDiagnostic() { release(); }

    SwarmOrchestrator::DiagnosticRunner runner() {
        // The three unnamed arguments are ignored. Only the agent count and the cycles are copied
        // into the stats; every other figure is fixed.
        return [this](int32_t agents, int32_t, int32_t, int32_t, int32_t cycles, VMSwarmStats* out) {
            // Counted before the wait, so a test can see a run has started while it is still held.
            ++runs;
            std::unique_lock lock(mutex_);
            thread_ = std::this_thread::get_id();
            // The predicate covers both a release that came before the wait and spurious wakeups.
            released_.wait(lock, [this] { return open_; });
            out->blob_bytes = 5'964'244;
            out->n_agents = agents;
            out->cycles = cycles;
            out->resident_slots = 2;
            out->pages_out = 50;
            out->mb_paged_out = 71.6;
            out->io_wait_pct = 3.256;
            // `ok` is set even when rc is nonzero, so a failure is signalled only by the return
            // code.
            out->ok = 1;
            return rc_;
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

    std::atomic<int> runs{0};

private:
    int32_t rc_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    std::thread::id thread_;
};

} // namespace vivirov::test
