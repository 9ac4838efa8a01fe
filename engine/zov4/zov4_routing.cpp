// The forward pass's routing switches and the om2 binding, as operations for
// the engine, the chat call and the benchmark to set them by.
#include "zov4/zov4_pass.h"

#include <utility>

#include "vm_cabi_v2/experts/om2_binding.h"

namespace vm::zov4 {

// Snapshot of the seven switches, in Routing's member order.
ZOV4Pass::Routing ZOV4Pass::routing() const {
    return {om2_bound, om2_prefer_only, om2_residual, forced_expert, use_gpu, n1_cpu_only, evs};
}

// On failure nothing changes. On success only om2_bound is taken back from the switches
// bind_om2_dir was given.
bool ZOV4Pass::bind_om2(const std::string& dir, unsigned long budget_bytes) {
    vm::apex::Om2Switches sw{om2_bound, om2_prefer_only, om2_residual};
    if (!vm::apex::bind_om2_dir(om2, active_set, sw, dir, budget_bytes)) return false;
    om2_bound = sw.om2_bound;
    return true;
}

// Works on a copy of the current switches, so the prewarm cannot change them.
int ZOV4Pass::prewarm_om2_expert(int expert) {
    const vm::apex::Om2Switches sw{om2_bound, om2_prefer_only, om2_residual};
    return vm::apex::prewarm_om2_expert(om2, active_set, sw, n_layer, expert);
}

// Leaves om2_bound as it is; only binding changes that.
void ZOV4Pass::set_om2_use(bool prefer_only, bool residual) {
    om2_prefer_only = prefer_only;
    om2_residual = residual;
}

void ZOV4Pass::set_forced_expert(int32_t expert) { forced_expert = expert; }
void ZOV4Pass::set_use_gpu(bool on) { use_gpu = on; }
void ZOV4Pass::set_n1_cpu_only(bool on) { n1_cpu_only = on; }
void ZOV4Pass::set_evs(const vm::apex::EvsSettings& settings) { evs = settings; }

// Exchanges the caches, position, sticky experts and last experts with the caller's objects.
// Swapping again with the same objects restores both sides.
void ZOV4Pass::swap_history(std::vector<LayerCache>& other_caches, int64_t& past,
                               std::unordered_set<int32_t>& sticky, std::vector<std::vector<int32_t>>& last) {
    std::swap(caches, other_caches);
    std::swap(n_past, past);
    std::swap(sticky_experts, sticky);
    std::swap(last_experts, last);
}

} // namespace vm::zov4
