#pragma once
// Pieces the engine token-path benchmarks share: the process's CPU time and a
// countdown of requests that ends when the last one has finished.
#include <condition_variable>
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

} // namespace vivirov::bench
