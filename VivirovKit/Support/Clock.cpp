/*
 * Supplies the process's time source. current() returns a clock installed through setCurrent, or
 * the shared system clock, which reads CLOCK_MONOTONIC for uptime and CLOCK_REALTIME for wall
 * time. FakeClock's time moves only when advance() is called. Sleeps on either clock give the
 * thread's core back to its allowance for the wait, end early on a stop request and return false
 * then. FakeClock counts its current sleepers, so a caller can check that threads are asleep
 * before it advances time.
 */
#include "VivirovKit/Support/Clock.h"

#include <atomic>
#include <time.h>

#include "VivirovKit/Support/CoreAllowance.h"

namespace vivirov {

namespace {
// Null until setCurrent stores a clock, and passing null restores the system fallback. The pointer
// is not owned, so an installed clock must outlive every use of current().
std::atomic<Clock*> installed{nullptr};
}

Clock& Clock::current() {
    Clock* clock = installed.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock::shared();
}

void Clock::setCurrent(Clock* clock) { installed.store(clock, std::memory_order_release); }

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

uint64_t SystemClock::uptimeNanos() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 2 s and 500 ns give 2'000'000'500.
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

double SystemClock::wallSeconds() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool SystemClock::sleepFor(uint64_t nanos, const std::stop_token& token) {
    return cancellableSleep(std::chrono::nanoseconds(nanos), token);
}

bool cancellableSleep(std::chrono::nanoseconds duration, const std::stop_token& token) {
    // When a stop was already requested, it returns at once without giving up the core.
    if (token.stop_requested()) return false;
    CoreAllowance::Blocked blocked;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // wait_for with a stop token wakes as soon as a stop is requested.
    cv.wait_for(lock, token, duration, [] { return false; });
    // The predicate is never true, so the wait ends only at the timeout or on a stop. True means
    // no stop had been requested by the time it woke.
    return !token.stop_requested();
}

FakeClock::FakeClock(uint64_t startNanos, double wallStart)
    : now_(startNanos), wallStart_(wallStart), start_(startNanos) {}

uint64_t FakeClock::uptimeNanos() const {
    std::lock_guard lock(mutex_);
    return now_;
}

double FakeClock::wallSeconds() const {
    std::lock_guard lock(mutex_);
    // Wall time follows fake uptime: starting from a wallStart of 100.0 and advanced 1'500'000'000
    // ns, it reads 101.5.
    return wallStart_ + double(now_ - start_) / 1e9;
}

bool FakeClock::sleepFor(uint64_t nanos, const std::stop_token& token) {
    uint64_t deadline;
    {
        std::lock_guard lock(mutex_);
        // The lock is dropped before calling sleepUntil, which takes the same mutex.
        deadline = now_ + nanos;
    }
    return sleepUntil(deadline, token);
}

bool FakeClock::sleepUntil(uint64_t deadline, const std::stop_token& token) {
    CoreAllowance::Blocked blocked;
    std::unique_lock lock(mutex_);
    ++sleepers_;
    // Notifies anything waiting on changed_ that sleepers_ has risen.
    changed_.notify_all();
    bool reached = changed_.wait(lock, token, [&] { return now_ >= deadline; });
    --sleepers_;
    // A stop that lands just as the deadline is reached still yields false.
    return reached && !token.stop_requested();
}

void FakeClock::advance(uint64_t nanos) {
    {
        std::lock_guard lock(mutex_);
        now_ += nanos;
    }
    // Notifies after unlocking, so woken sleepers do not block straight away on mutex_.
    changed_.notify_all();
}

int FakeClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

} // namespace vivirov
