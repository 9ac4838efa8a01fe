#include "VivirovKit/Support/CoreAllowance.h"

#include <algorithm>
#include <thread>

namespace vivirov {

namespace {

// The allowance this thread is charged to and how many charges it holds. By
// id, not address: a later allowance may live where a gone one did.
struct Charged {
    uint64_t allowance = 0;
    unsigned depth = 0;
};
thread_local Charged t_charged;

std::atomic<uint64_t> g_lastID{0};

} // namespace

CoreAllowance::CoreAllowance(unsigned cores) : cores_(std::max(1u, cores)), id_(++g_lastID) {}

unsigned CoreAllowance::inUse() const {
    std::lock_guard lock(mutex_);
    return used_;
}

bool CoreAllowance::tryTake() {
    std::lock_guard lock(mutex_);
    if (used_ >= cores_) return false;
    ++used_;
    return true;
}

void CoreAllowance::charge() {
    if (t_charged.allowance == id_) {
        ++t_charged.depth;
        return;
    }
    if (t_charged.depth == 0) t_charged = {id_, 1};
    std::lock_guard lock(mutex_);
    ++used_;
    over_.store(used_ > cores_);
}

void CoreAllowance::give() {
    if (t_charged.allowance == id_) {
        if (--t_charged.depth > 0) return;
        t_charged = {};
    }
    std::lock_guard lock(mutex_);
    if (used_ > 0) --used_;
    over_.store(used_ > cores_);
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
