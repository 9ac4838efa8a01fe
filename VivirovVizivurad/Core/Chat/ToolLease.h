#pragma once
#include <cstdint>
#include <memory>
#include <stop_token>

#include "VivirovKit/Support/Clock.h"

namespace vivirov {

class ToolRegistry;

// Lends the controller's tool registry to the runs that call tools. A run's
// calls go on the shared worker pool, and a stopped run returns without
// waiting for them: they still use the registry (and the commands it
// starts) after the run's own thread has been joined. The controller's end
// waits until every lent pointer is let go, so no call is left inside tools
// that are gone and no pool thread is still inside a tool when the app exits.
class ToolLease {
public:
    // How long the owner's end waits for the calls. Each was asked to stop,
    // and a shell command's group is killed at once, so this is only reached
    // by a tool that ignores its stop.
    static constexpr uint64_t returnWaitNanos = 10'000'000'000ull;

    ToolLease()
        : hold_(new char(0), [returned = returned_](char* marker) mutable {
              delete marker;
              returned.request_stop();
          }) {}
    ToolLease(const ToolLease&) = delete;
    ToolLease& operator=(const ToolLease&) = delete;

    // A pointer to `registry` that holds the lease until it is let go. Once
    // the owner's end has begun it holds nothing: no run starts then.
    std::shared_ptr<ToolRegistry> lend(ToolRegistry& registry) const {
        return std::shared_ptr<ToolRegistry>(hold_, &registry);
    }

    // The owner's end: gives up the owner's own hold and waits on the
    // process clock, at most returnWaitNanos, until every lent pointer has
    // been let go. False when some are still out; their registry must then
    // be kept (never destroyed). A later call does not wait again.
    bool awaitReturn() {
        if (hold_) {
            hold_.reset();
            timedOut_ = Clock::current().sleepFor(returnWaitNanos, returned_.get_token());
        }
        return !timedOut_;
    }

private:
    std::stop_source returned_;
    std::shared_ptr<void> hold_;
    bool timedOut_ = false;
};

} // namespace vivirov
