#pragma once
// Pieces the engine token-path benchmarks share: the process's CPU time, a
// countdown of requests that ends when the last one has finished, and one
// timed iteration of a batch of requests.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include <time.h>

namespace vivirov::bench {

inline double processCPUSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Finish {
    std::mutex mu;
    std::condition_variable cv;
    int left = 0;
    void reset(int n) {
        std::lock_guard lock(mu);
        left = n;
    }
    void one() {
        std::lock_guard lock(mu);
        if (--left == 0) cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return left == 0; });
    }
};

// Submits `requests` requests (`submit` gets their index), waits until all
// have finished and records the process's CPU time as the iteration's time.
inline void timeRequests(benchmark::State& state, Finish& finish, int requests, const std::function<void(int)>& submit) {
    const double t0 = processCPUSeconds();
    finish.reset(requests);
    for (int r = 0; r < requests; ++r) submit(r);
    finish.wait();
    state.SetIterationTime(processCPUSeconds() - t0);
}

} // namespace vivirov::bench
