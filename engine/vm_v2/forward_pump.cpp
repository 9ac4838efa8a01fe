// The request pipeline's engine side: the bounded command ring, the pump
// thread that carries out commands and decodes one token per running request
// per pass, and the result ring it feeds. On a dense model's CPU step one
// pass decodes all running requests together, reading each weight matrix
// once for all of them, and a prompt is fed in chunks the same way.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "common/engine_log.h"
#include "vm_cabi/gguf_file.h"
#include "vm_v2/dense_decode.h"
#include "vm_v2/mapping_warmth.h"
#include "vm_v2/vm_engine_v2_core.h"

namespace vivirov {

namespace {
// Every producer rings; the bound only caps the cost of a missed ring.
constexpr auto kIdleWaitBound = std::chrono::milliseconds(100);
} // namespace

struct VMEngineV2::PumpState {
    std::vector<ActiveSequence> active;
    std::unordered_map<uint32_t, ActiveSequence> paused;
    // The request whose prompt is being fed, not yet in the active list.
    std::optional<ActiveSequence> feeding;
    // A shared pass's rows, their tokens, and the active sequence of each.
    std::vector<DenseRow> rows;
    std::vector<int32_t> next;
    std::vector<size_t> of;
    // Keys of the table's rows given back by finished requests, and the
    // number ever handed out: keys stay few and small, so no two live
    // (key, position) pairs hash alike.
    std::vector<uint32_t> free_keys;
    uint32_t keys = 0;

    uint32_t take_key() {
        if (free_keys.empty()) return keys++;
        const uint32_t k = free_keys.back();
        free_keys.pop_back();
        return k;
    }
};

bool VMEngineV2::enqueue(uint8_t op, uint32_t agent_id, const uint32_t* ids, uint32_t n_ids, TokenHook hook,
                         void* ctx) {
    // A position is claimed by the head alone; the tail says whether its slot
    // is free. Reading nothing else between the head and its compare-and-swap
    // keeps the window in which other producers win short.
    uint64_t p = cmd_head_.value.load(std::memory_order_relaxed);
    for (;;) {
        // Acquire: the pump read the slot's last command before moving the
        // tail past it. A stale head can lie behind the tail; its claim fails.
        if (int64_t(p - cmd_tail_.value.load(std::memory_order_acquire)) >= int64_t(kRingSlots))
            return false; // full: producers never wait
        if (cmd_head_.value.compare_exchange_weak(p, p + 1, std::memory_order_seq_cst, std::memory_order_relaxed))
            break;
    }
    EngineCommand& slot = cmd_ring_[p % kRingSlots];
    slot.agent_id = agent_id;
    // A free slot's ids are all 0 (the pump clears what it took), so the ids
    // past n_ids stay 0 without reading the slot: a read here would wait for
    // the line the stores have already asked for.
    std::copy(ids, ids + n_ids, slot.ids);
    slot.n_ids = n_ids;
    slot.hook = hook;
    slot.hook_ctx = ctx;
    slot.op = op;
    slot.seq.store(p + 1, std::memory_order_release);
    cmd_bell_.ring();
    return true;
}

bool VMEngineV2::command_waiting() const {
    // The head, not the slot: a producer's claim of the head is the
    // sequentially consistent step its ring follows. A claimed slot not yet
    // written keeps the pump looking until it is.
    return cmd_head_.value.load(std::memory_order_seq_cst) != cmd_tail_.value.load(std::memory_order_relaxed);
}

bool VMEngineV2::dequeue(EngineCommand& out) {
    const uint64_t d = cmd_tail_.value.load(std::memory_order_relaxed);
    EngineCommand& slot = cmd_ring_[d % kRingSlots];
    if (slot.seq.load(std::memory_order_acquire) != d + 1) return false;
    out.agent_id = slot.agent_id;
    out.n_ids = slot.n_ids;
    std::copy(slot.ids, slot.ids + slot.n_ids, out.ids); // a command reads only its n_ids ids
    std::fill(slot.ids, slot.ids + slot.n_ids, 0u);
    out.hook = slot.hook;
    out.hook_ctx = slot.hook_ctx;
    out.op = slot.op;
    // Release: a producer that sees the new tail writes the slot only after
    // these reads.
    cmd_tail_.value.store(d + 1, std::memory_order_release);
    return true;
}

void VMEngineV2::start() {
    running_.store(true);
    pump_ = std::thread([this] { forward_pump(); });
}

std::string VMEngineV2::pump_fault() const {
    return pump_halted() ? pump_fault_ : std::string();
}

int32_t VMEngineV2::id_limit() const {
    int64_t limit = n_vocab_;
    if (tok_embd_ && tok_embd_->dims.size() >= 2 && int64_t(tok_embd_->dims[1]) < limit)
        limit = int64_t(tok_embd_->dims[1]);
    return int32_t(limit);
}

void VMEngineV2::forward_pump() {
    pthread_setname_np(pthread_self(), "vm_v2.pump");
    PumpState st;
    st.active.reserve(256);
    try {
        run_passes(st);
    } catch (const std::exception& e) {
        halt(e.what(), st);
    } catch (...) {
        halt("unknown exception", st);
    }
}

void VMEngineV2::run_passes(PumpState& st) {
    while (running_.load(std::memory_order_acquire)) {
        EngineCommand cmd;
        while (dequeue(cmd)) take_command(cmd, st);
        if (st.active.empty()) {
            // Idle, the pump commits the model's mapping a chunk at a time
            // (looking for commands after each), so the first request's
            // first pass does not wait for the disk (mapping_warmth.h).
            if (warm_mapping_chunk() || prepare_dense_once()) continue;
            cmd_bell_.sleep_unless([this] { return !running_.load(std::memory_order_seq_cst) || command_waiting(); },
                                   kIdleWaitBound);
            continue;
        }
        decode_pass(st);
        for (size_t i = 0; i < st.active.size();) {
            ActiveSequence& s = st.active[i];
            s.pos += 1;
            s.generated += 1;
            const bool lost = s.token == kDenseRowsLost;
            if (!lost && s.generated < kTokensPerRequest) {
                push_result(s, s.token, false);
                ++i;
                continue;
            }
            if (lost) vm::log_line("[vm_v2] key/value rows of agent %u missing — request ended", s.agent_id);
            // What the sequence holds goes back before its final result: a
            // caller that saw the final finds its rows and slot released.
            release_sequence(s, st);
            push_result(s, lost ? -1 : s.token, true);
            // The last sequence moves into this place and steps next.
            if (i + 1 != st.active.size()) s = std::move(st.active.back());
            st.active.pop_back();
        }
    }
}

bool VMEngineV2::warm_mapping_chunk() {
    // A few milliseconds of reading from a fast disk (far less with the
    // file cached): the longest a command that comes meanwhile waits.
    constexpr uint64_t kChunkBytes = 8u << 20;
    if (!gguf_ || warm_at_ >= warm_end_) return false;
    const uint64_t n = std::min(kChunkBytes, warm_end_ - warm_at_);
    commit_mapping(gguf_->base, warm_at_, n);
    warm_at_ += n;
    return true;
}

bool VMEngineV2::prepare_dense_once() {
    if (dense_prepared_ || !gguf_ || is_zov4_) return false;
    dense_prepared_ = true;
    dense_prepare_layers(*this);
    return true;
}

void VMEngineV2::take_command(const EngineCommand& cmd, PumpState& st) {
    if (cmd.op == kOpPause) {
        for (size_t i = 0; i < st.active.size(); ++i) {
            if (st.active[i].agent_id != cmd.agent_id) continue;
            ActiveSequence& s = st.active[i];
            push_result(s, -1, true);
            auto it = st.paused.find(cmd.agent_id);
            if (it != st.paused.end()) {
                // The replaced sequence already had its final result; give
                // back what it holds so nothing leaks.
                release_sequence(it->second, st);
                it->second = std::move(s);
            } else {
                st.paused.emplace(cmd.agent_id, std::move(s));
            }
            if (i + 1 != st.active.size()) st.active[i] = std::move(st.active.back());
            st.active.pop_back();
            return;
        }
        return;
    }
    if (cmd.op == kOpResume) {
        auto it = st.paused.find(cmd.agent_id);
        if (it == st.paused.end()) return;
        st.active.push_back(std::move(it->second));
        st.paused.erase(it);
        return;
    }

    ActiveSequence& s = st.feeding.emplace();
    s.agent_id = cmd.agent_id;
    s.hook = cmd.hook;
    s.hook_ctx = cmd.hook_ctx;
    if (fused_) {
        std::lock_guard lock(dense_mu_);
        if (!free_slots_.empty()) {
            s.gpu_slot = free_slots_.back();
            free_slots_.pop_back();
        }
    }
    // A request the key/value table has no room for is refused whole rather
    // than let the table give up rows of running ones.
    if (shares_passes(s) && holding_rows(st) >= kv_requests_()) {
        vm::log_line("[vm_v2] key/value table full (%d requests hold rows) — request of agent %u refused",
                     kv_requests_(), s.agent_id);
        return refuse(st);
    }
    if (shares_passes(s)) s.rows_key = st.take_key();
    const uint32_t n = cmd.n_ids;
    if (n > 0) {
        if (is_zov4_) {
            s.tokens.assign(cmd.ids, cmd.ids + (n - 1));
        } else if (shares_passes(s)) {
            for (uint32_t at = 0; at + 1 < n; at += uint32_t(kDensePrefillChunk)) {
                const uint32_t end = std::min(n - 1, at + uint32_t(kDensePrefillChunk));
                st.rows.clear();
                for (uint32_t i = at; i < end; ++i) st.rows.push_back({s.rows_key, int32_t(cmd.ids[i]), int32_t(i), false});
                std::unique_lock lock(dense_mu_);
                if (dense_cpu_rows(*this, st.rows.data(), int32_t(st.rows.size()), nullptr, nullptr)) continue;
                lock.unlock();
                vm::log_line("[vm_v2] key/value rows of agent %u missing — request ended", s.agent_id);
                s.pos = int32_t(end);
                return refuse(st);
            }
        } else {
            for (uint32_t i = 0; i + 1 < n; ++i) {
                s.token = int32_t(cmd.ids[i]);
                (void)decode_call(s);
                s.pos += 1;
            }
        }
        s.token = int32_t(cmd.ids[n - 1]);
        s.pos = int32_t(n - 1);
    }
    st.active.push_back(std::move(s));
    st.feeding.reset();
}

int32_t VMEngineV2::holding_rows(const PumpState& st) const {
    int32_t n = 0;
    for (const ActiveSequence& s : st.active) n += shares_passes(s) ? 1 : 0;
    for (const auto& [agent, s] : st.paused) n += shares_passes(s) ? 1 : 0;
    return n;
}

void VMEngineV2::refuse(PumpState& st) {
    release_sequence(*st.feeding, st);
    push_result(*st.feeding, -1, true);
    st.feeding.reset();
}

bool VMEngineV2::shares_passes(const ActiveSequence& seq) const {
    return !step_hook_ && !is_zov4_ && gguf_ && seq.gpu_slot < 0;
}

void VMEngineV2::decode_pass(PumpState& st) {
    st.rows.clear();
    st.of.clear();
    for (size_t i = 0; i < st.active.size(); ++i) {
        ActiveSequence& s = st.active[i];
        if (!shares_passes(s)) {
            s.token = decode_call(s);
            continue;
        }
        st.rows.push_back({s.rows_key, s.token, s.pos, true});
        st.of.push_back(i);
    }
    if (st.rows.empty()) return;
    st.next.assign(st.rows.size(), 0);
    {
        std::lock_guard lock(dense_mu_);
        dense_cpu_rows(*this, st.rows.data(), int32_t(st.rows.size()), st.next.data(), nullptr);
    }
    for (size_t j = 0; j < st.of.size(); ++j) st.active[st.of[j]].token = st.next[j];
}

int32_t VMEngineV2::decode_call(ActiveSequence& seq) {
    if (step_hook_) return step_hook_(step_hook_ctx_, seq);
    if (is_zov4_) return forward_one_zov4(seq);
    std::lock_guard lock(dense_mu_);
    if (seq.gpu_slot < 0) return forward_one_cpu(seq);
    return forward_one_gpu(seq);
}

int32_t VMEngineV2::forward_one_cpu(ActiveSequence& seq) {
    if (!gguf_) {
        const uint32_t next = uint32_t(seq.token) + 1u;
        return int32_t(n_vocab_ > 0 ? next % uint32_t(n_vocab_) : next);
    }
    return forward_one_cpu_dense(seq);
}

void VMEngineV2::push_result(const ActiveSequence& seq, int32_t token, bool final) {
    const uint64_t h = res_head_.value.load(std::memory_order_relaxed);
    while (h - res_tail_.value.load(std::memory_order_acquire) >= kRingSlots) sched_yield();
    InferenceResult& r = res_ring_[h % kRingSlots];
    r.agent_id = seq.agent_id;
    r.token = token;
    r.hook = seq.hook;
    r.hook_ctx = seq.hook_ctx;
    r.final = final ? 1 : 0;
    res_head_.value.store(h + 1, std::memory_order_seq_cst); // seen by a sleeping reader: see Doorbell
    res_bell_.ring();
}

bool VMEngineV2::result_waiting() const {
    return res_tail_.value.load(std::memory_order_relaxed) != res_head_.value.load(std::memory_order_seq_cst);
}

bool VMEngineV2::pop_result(InferenceResult& out) {
    const uint64_t t = res_tail_.value.load(std::memory_order_relaxed);
    if (t == res_head_.value.load(std::memory_order_acquire)) return false;
    out = res_ring_[t % kRingSlots];
    res_tail_.value.store(t + 1, std::memory_order_release);
    return true;
}

void VMEngineV2::release_sequence(ActiveSequence& seq, PumpState& st) {
    if (seq.gpu_slot >= 0) {
        std::lock_guard lock(dense_mu_);
        free_slot(seq.gpu_slot);
        seq.gpu_slot = -1;
    } else if (seq.rows_key != kNoRowsKey) {
        {
            std::lock_guard lock(dense_mu_);
            kv_forget_(seq.rows_key, seq.pos);
        }
        st.free_keys.push_back(seq.rows_key);
        seq.rows_key = kNoRowsKey;
    }
}

void VMEngineV2::halt(const char* what, PumpState& st) {
    vm::log_line("[vm_v2] forward pump fault: %s — inference halted, app stays up", what);
    pump_fault_ = what;
    pump_halted_.store(true, std::memory_order_release);
    for (const ActiveSequence& s : st.active) push_result(s, -1, true);
    // A request whose prompt was being fed waits for its final result too.
    if (st.feeding) push_result(*st.feeding, -1, true);
}

} // namespace vivirov
