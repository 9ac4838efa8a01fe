#include "VivirovKit/Support/CoreAllowance.h"

#include <algorithm>
#include <stop_token>
#include <thread>

#include "VivirovKit/Support/Clock.h"

namespace vivirov {

namespace {

// The allowance this thread holds a core of and how many takes it holds. The
// id guards against a later allowance that lives where a gone one did.
struct Held {
    CoreAllowance* owner = nullptr;
    uint64_t id = 0;
    unsigned depth = 0;
};
thread_local Held t_held;

std::atomic<uint64_t> g_lastID{0};

} // namespace

// A thread waiting in acquire(); release() hands it a core by stopping its sleep.
struct CoreAllowance::Waiter {
    std::stop_source handed;
    bool given = false; // under mutex_
};

CoreAllowance::CoreAllowance(unsigned cores, Clock* clock)
    : cores_(std::max(1u, cores)), id_(++g_lastID), clock_(clock ? *clock : SystemClock::shared()) {}

unsigned CoreAllowance::inUse() const {
    std::lock_guard lock(mutex_);
    return used_;
}

unsigned CoreAllowance::waiting() const {
    std::lock_guard lock(mutex_);
    return unsigned(waiters_.size());
}

void CoreAllowance::settle() { wanted_.store(used_ > cores_ || !waiters_.empty()); }

bool CoreAllowance::tryTake() {
    std::lock_guard lock(mutex_);
    if (used_ >= cores_ || !waiters_.empty()) return false;
    ++used_;
    return true;
}

bool CoreAllowance::nested() {
    if (t_held.id != id_ || t_held.depth == 0) return false;
    ++t_held.depth;
    return true;
}

void CoreAllowance::take() {
    if (nested()) return;
    const bool first = t_held.depth == 0; // else it holds another allowance's
    acquire();
    if (first) t_held = {this, id_, 1};
}

void CoreAllowance::charge() {
    if (nested()) return;
    if (t_held.depth == 0) t_held = {this, id_, 1};
    std::lock_guard lock(mutex_);
    ++used_;
    settle();
}

void CoreAllowance::give() {
    if (t_held.id == id_ && t_held.depth > 0) {
        if (--t_held.depth > 0) return;
        t_held = {};
    }
    release();
}

void CoreAllowance::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (used_ < cores_ && waiters_.empty()) {
            ++used_;
            return;
        }
    }
    Waiter me;
    const uint64_t deadline = clock_.uptimeNanos() + kGraceNanos;
    {
        std::lock_guard lock(mutex_);
        if (used_ < cores_ && waiters_.empty()) {
            ++used_;
            return;
        }
        waiters_.push_back(&me);
        settle();
    }
    clock_.sleepUntil(deadline, me.handed.get_token());
    std::lock_guard lock(mutex_);
    if (!me.given) {
        // Every core's holder has kept it past the grace, perhaps blocked in
        // a wait nobody wrapped: go over the count rather than wait on it.
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
        ++used_;
    }
    settle();
}

void CoreAllowance::release() {
    std::stop_source wake(std::nostopstate);
    {
        std::lock_guard lock(mutex_);
        if (used_ == 0) return; // one give too many is not a credit
        if (!waiters_.empty() && used_ <= cores_) {
            // The core passes straight to the first waiter: nobody who only
            // tries can slip in between.
            Waiter* next = waiters_.front();
            waiters_.pop_front();
            next->given = true;
            wake = next->handed; // shares the state: safe once the waiter has gone
        } else {
            --used_;
        }
        settle();
    }
    wake.request_stop();
}

CoreAllowance::Blocked::Blocked() {
    if (!t_held.owner || t_held.depth == 0) return;
    owner_ = t_held.owner;
    depth_ = t_held.depth;
    t_held = {};
    owner_->release();
}

CoreAllowance::Blocked::~Blocked() {
    if (!owner_) return;
    owner_->acquire();
    t_held = {owner_, owner_->id_, depth_};
}

namespace {

// Never destroyed: detached work may still hold cores at exit.
CoreAllowance* g_process = nullptr;
std::once_flag g_processMade;

CoreAllowance* makeProcess(unsigned cores) {
    return new CoreAllowance(cores ? cores : std::thread::hardware_concurrency());
}

} // namespace

CoreAllowance& CoreAllowance::process() {
    std::call_once(g_processMade, [] { g_process = makeProcess(0); });
    return *g_process;
}

unsigned CoreAllowance::setProcessCores(unsigned cores) {
    std::call_once(g_processMade, [&] { g_process = makeProcess(cores); });
    return g_process->cores();
}

} // namespace vivirov
