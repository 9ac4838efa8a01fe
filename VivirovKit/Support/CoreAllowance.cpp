#include "VivirovKit/Support/CoreAllowance.h"

#include <algorithm>
#include <thread>

namespace vivirov {

CoreAllowance::CoreAllowance(unsigned cores) : cores_(std::max(1u, cores)) {}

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
    std::lock_guard lock(mutex_);
    ++used_;
    over_.store(used_ > cores_);
}

void CoreAllowance::give() {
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
