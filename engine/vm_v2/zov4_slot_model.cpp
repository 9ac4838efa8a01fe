#include "vm_v2/zov4_slot_model.h"

#include <vm_gpu.h>

#include "common/engine_env.h"
#include "zov4/zov4_forward.h"

namespace vivirov {

using vm::zov4::ZOV4Forward;

SlotModel zov4_slot_model(ZOV4Forward& fwd) {
    SlotModel m;
    m.ctx = &fwd;
    m.n_vocab = fwd.vocab_size();
    m.init = [](void* c, int n) { static_cast<ZOV4Forward*>(c)->multi_seq_init(n); };
    m.prefill = [](void* c, int slot, const std::vector<int32_t>& ids) {
        return static_cast<ZOV4Forward*>(c)->multi_seq_prefill(slot, ids);
    };
    m.decode = [](void* c, const int* seqs, const int* tokens, int n, int* out) {
        static_cast<ZOV4Forward*>(c)->multi_decode_step(seqs, tokens, n, out);
    };
    m.reset_profile = [](void* c) { static_cast<ZOV4Forward*>(c)->reset_profile(); };
    return m;
}

namespace {

// The residual mix of om2 products (lambda and fixed alpha 1 in both modes),
// whether the residual is added at all, and the forced expert: all the
// forward object's own, so another engine in the process keeps its mix.
void set_routing(ZOV4Forward& f, int32_t evs_mode, float evs_rho, bool residual, int32_t forced_expert) {
    f.set_evs({evs_mode, 1.0f, evs_rho, 1.0f});
    f.set_om2_use(!residual, residual);
    f.set_forced_expert(forced_expert);
}

} // namespace

// The switches are written before the routing: a pass that sees a forced
// expert and reads VIVIROV_OM2_FORCE for the first time then finds it set.
void zov4_expert0_mode(vm::zov4::ZOV4Forward& f) {
    vm::env_set("VIVIROV_OM2_FORCE", "1", false);
    set_routing(f, 0, 0.0f, false, 0);
}

void zov4_quality_mode(vm::zov4::ZOV4Forward& f) {
    vm::env_set("VIVIROV_OM2_FORCE", "1", true);
    vm::env_set("VIVIROV_OM2_QUALITY", "1", true);
    vm::env_set("VIVIROV_RMS_AUDIT", "1", false);
    set_routing(f, 1, 3.0f, true, -1);
}

void zov4_gpu_when_present(vm::zov4::ZOV4Forward& f) { f.set_use_gpu(vm_gpu_bridge_init() == 1); }

} // namespace vivirov
