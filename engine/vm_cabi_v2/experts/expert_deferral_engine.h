#pragma once
// Runs the CPU evaluations of several routed experts at once, on the
// engine's one deterministic pool (the caller takes part), so deferred
// experts never add threads of their own; the caller collects the whole
// submission with wait() before it sums the results.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace vm::apex {

struct ExpertJob {
    int32_t layer = 0;
    int32_t expert = 0;
    std::function<void()> run;
};

class ExpertDeferralEngine {
public:
    ExpertDeferralEngine();
    ~ExpertDeferralEngine();
    ExpertDeferralEngine(const ExpertDeferralEngine&) = delete;
    ExpertDeferralEngine& operator=(const ExpertDeferralEngine&) = delete;

    bool enabled = true;

    // Takes every job; returns at once. pending() is the job count until
    // wait() runs them.
    void submit_experts(std::vector<ExpertJob> jobs);
    // Runs the latest submission's jobs and returns when every one has run.
    void wait();

    int pending() const { return pending_; }
    int generation() const;
    uint64_t completed() const { return completed_.load(std::memory_order_relaxed); }

private:
    std::vector<ExpertJob> jobs_;
    mutable std::mutex mu_;
    int generation_ = 0;
    int pending_ = 0;
    std::atomic<uint64_t> completed_{0};
};

} // namespace vm::apex
