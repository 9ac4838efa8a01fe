#include "vm_cabi_v2/experts/expert_deferral_engine.h"

#include "vm_cabi_v2/pool/det_pool.h"

namespace vm::apex {

ExpertDeferralEngine::ExpertDeferralEngine() = default;

ExpertDeferralEngine::~ExpertDeferralEngine() = default;

void ExpertDeferralEngine::submit_experts(std::vector<ExpertJob> jobs) {
    pending_ = int(jobs.size());
    jobs_ = std::move(jobs);
    if (pending_ == 0) return;
    std::lock_guard lock(mu_);
    ++generation_;
}

void ExpertDeferralEngine::wait() {
    if (pending_ != 0) {
        // The submission runs on the engine's one pool, each participant
        // claiming whole experts; an expert's own products then run on the
        // thread that claimed it, so no second set of threads competes.
        std::atomic<size_t> next{0};
        det_pool_global()->parallel([&](int, int) {
            for (size_t i = next.fetch_add(1); i < jobs_.size(); i = next.fetch_add(1)) {
                if (jobs_[i].run) jobs_[i].run();
                completed_.fetch_add(1, std::memory_order_relaxed);
            }
        });
        jobs_.clear();
    }
    pending_ = 0;
}

int ExpertDeferralEngine::generation() const {
    std::lock_guard lock(mu_);
    return generation_;
}

} // namespace vm::apex
