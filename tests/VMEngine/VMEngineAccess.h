#pragma once
// The first-generation engine's inside, for its own tests: weights, compact
// layers, the engine's session and counters, which no caller reaches.
#include <utility>

#include "engine/vm_cabi/vm_engine_core.h"

struct VMEngineAccess {
#define VMENGINE_ACCESS_FIELD(name) \
    template <typename E>           \
    static auto& name(E&& e) {      \
        return e.name;              \
    }
    VMENGINE_ACCESS_FIELD(tokenizer)
    VMENGINE_ACCESS_FIELD(session)
    VMENGINE_ACCESS_FIELD(layers)
    VMENGINE_ACCESS_FIELD(bit_layers)
    VMENGINE_ACCESS_FIELD(use_bit_layers)
    VMENGINE_ACCESS_FIELD(tern_layers)
    VMENGINE_ACCESS_FIELD(use_tern_layers)
    VMENGINE_ACCESS_FIELD(head_dim)
    VMENGINE_ACCESS_FIELD(kv_dim)
    VMENGINE_ACCESS_FIELD(n_head_kv)
    VMENGINE_ACCESS_FIELD(forward_steps)
    VMENGINE_ACCESS_FIELD(pinned)
    VMENGINE_ACCESS_FIELD(prefix_cache)
    VMENGINE_ACCESS_FIELD(stop_tokens)
#undef VMENGINE_ACCESS_FIELD

    template <typename... A>
    static void projq(const VMEngine& e, A&&... a) {
        e.projq(std::forward<A>(a)...);
    }
};
