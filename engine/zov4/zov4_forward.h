#pragma once
// A DeepSeek-V4 model as the engine runs it: the single-sequence and batched
// decode, how experts and products are routed, and the few read-outs the
// engine logs. The pass's state and steps (ZOV4Pass, zov4_pass.h) stay
// private: code outside the pass reaches them only through the operations
// below, so nothing out here can set a field the pass relies on.
//
// Threading: the decode entry points hold mutex() for their whole run. A
// caller that changes several switches in a row and wants no step between
// them holds it too (it is recursive).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>

#include "zov4_pass.h"

namespace vm::zov4 {

class ZOV4Forward : private ZOV4Pass {
public:
    // Opens the model whose first (or only) shard is `path`. Throws the
    // reader's error for a bad file and ModelError for a model this pass
    // cannot run.
    explicit ZOV4Forward(const std::string& path) : ZOV4Pass(path) {}

    // The single sequence: prefill, one-token decode, and its history
    // emptied, taken out or put back whole.
    using ZOV4Pass::forward;
    using ZOV4Pass::forward_one;
    using ZOV4Pass::reset_sequence;
    using ZOV4Pass::SequenceState;
    using ZOV4Pass::take_sequence;
    using ZOV4Pass::restore_sequence;
    using ZOV4Pass::swap_history;

    // The batched decode of up to kMaxSlots sequences.
    using ZOV4Pass::multi_seq_init;
    using ZOV4Pass::multi_seq_prefill;
    using ZOV4Pass::multi_decode_step;

    // How experts and products are evaluated.
    using ZOV4Pass::Routing;
    using ZOV4Pass::routing;
    using ZOV4Pass::bind_om2;
    using ZOV4Pass::prewarm_om2_expert;
    using ZOV4Pass::set_om2_use;
    using ZOV4Pass::set_forced_expert;
    using ZOV4Pass::set_use_gpu;
    using ZOV4Pass::set_n1_cpu_only;
    using ZOV4Pass::set_evs;

    std::recursive_mutex& mutex() { return mu; }

    int32_t layer_count() const { return n_layer; }
    int32_t embedding_width() const { return n_embd; }
    int32_t vocab_size() const { return n_vocab; }

    // Seconds spent in each part of the pass since the last reset.
    double profile(Prof part) const { return prof[part]; }
    void reset_profile() { std::fill(std::begin(prof), std::end(prof), 0.0); }

    // Products the om2 packs answered, and their prefetcher's counters as
    // one log line.
    uint64_t om2_hit_count() const { return om2_hits; }
    std::string om2_prefetch_stats() const { return om2.prefetch_stats_string(); }
};

} // namespace vm::zov4
