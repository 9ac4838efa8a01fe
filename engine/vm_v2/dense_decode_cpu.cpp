// The dense model's CPU decode step: weight products through the GPU bridge
// when it has a device (on the CPU kernels otherwise, or when a batch fails),
// keys and values in the engine's DKV table, everything else in f32 on the CPU.
// Without a device each layer stage's products are one job of the engine's
// pool (dense_decode_stages.h).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "common/engine_log.h"
#include "vm_cabi/gguf_file.h"
#include "vm_cabi_v2/kernels/ask_lines.h"
#include "vm_cabi_v2/kernels/dequant.h"
#include "vm_cabi_v2/pool/det_pool.h"
#include "vm_cabi_v2/kernels/fused_q_kernels.h"
#include "vm_gpu.h"
#include "vm_v2/dense_decode.h"
#include "vm_v2/dense_decode_stages.h"
#include "vm_v2/dense_row_groups.h"
#include "vm_v2/dense_math.h"
#include "vm_v2/dkv_hash_table.h"
#include "vm_v2/vm_engine_v2_core.h"

namespace vivirov {

namespace {

constexpr uint64_t kTableCapacity = 1ull << 24;
constexpr int32_t kRowsPerClaim = 16;

uint32_t rows_of(const GGUFTensor* w) { return w->dims.size() > 1 ? uint32_t(w->dims[1]) : 1u; }

// Matrices of a type the CPU kernels have no product for but the engine can
// expand (F16, Q5_K, as some quantisation mixes hold): one row at a time,
// expanded and multiplied in single precision. False for any other type.
bool expanded_matmul(const GGUFTensor* w, const float* x, float* y) {
    if (w->type != gguf::kGgmlF16 && w->type != gguf::kGgmlQ5_K) return false;
    uint64_t per_block = 0, block_bytes = 0;
    if (w->dims.empty() || !gguf::block_geometry(w->type, per_block, block_bytes)) return false;
    const uint64_t K = w->dims[0], M = rows_of(w);
    if (K == 0 || K % per_block || K / per_block * block_bytes * M > w->nbytes) return false;
    const uint64_t row_bytes = K / per_block * block_bytes;
    thread_local std::vector<float> row;
    row.resize(size_t(K));
    for (uint64_t r = 0; r < M; ++r) {
        if (!vm::dequant_tensor(w->type, w->data + r * row_bytes, row.data(), K)) return false;
        float s = 0.0f;
        for (uint64_t k = 0; k < K; ++k) s += row[size_t(k)] * x[k];
        y[r] = s;
    }
    return true;
}

bool cpu_matmul(const GGUFTensor* w, const float* x, float* y) {
    if (!dense::cpu_multiplies(w)) return w && expanded_matmul(w, x, y);
    return vm::apex::fused_q_gemv_det(w->type, w->data, int32_t(rows_of(w)), int32_t(w->dims[0]), x, y,
                                      kRowsPerClaim);
}

using dense::Product;

// Products that share one bridge batch. A batch that fails to run delivers
// nothing, so its products are computed again on the CPU. Several
// activation rows go through the bridge one at a time.
void batched(VMEngineV2& e, std::initializer_list<Product> products) {
    const bool own = e.model_buf_ && !vmb_command_buffer_handle();
    if (own) vmb_command_buffer_begin();
    auto each_row = [](const Product& p, auto&& f) {
        const size_t K = size_t(p.w->dims[0]), N = rows_of(p.w);
        for (size_t i = 0; i < size_t(p.n); ++i) f(p.x + i * K, p.y + i * N);
    };
    for (const Product& p : products)
        if (p.w) each_row(p, [&](const float* x, float* y) { e.matmul(p.w, x, y); });
    if (own && !vmb_command_buffer_commit_and_wait()) {
        for (const Product& p : products)
            if (p.w)
                each_row(p, [&](const float* x, float* y) {
                    if (!cpu_matmul(p.w, x, y)) std::memset(y, 0, sizeof(float) * rows_of(p.w));
                });
    }
}

// Without a device, products the CPU kernels all serve share one pool job;
// anything else goes product by product through matmul, which logs a type
// it cannot multiply.
bool pooled(const VMEngineV2& e, std::initializer_list<Product> products) {
    bool all = !e.model_buf_;
    for (const Product& p : products) all = all && (!p.w || dense::cpu_multiplies(p.w));
    return all;
}

void stage(VMEngineV2& e, std::initializer_list<Product> products, dense::Next next = {}) {
    if (pooled(e, products)) dense::cpu_products(products, {}, next);
    else batched(e, products);
}

uint32_t first_hash(uint32_t key, int32_t pos) { return fmix32(key * 1000003u + uint32_t(pos)); }
uint32_t second_hash(int32_t layer) { return fmix32(uint32_t(layer) ^ 0x9999u) | 1u; }

// Finds the rows of positions [from, to) of one layer in the table, for
// attention to read where they lie: `places` gets each position's row (below
// `known`, an earlier step found it already), and the rows are asked for
// into the cache of the thread that runs this, the one that reads them next
// in a decode step. A row the table does not hold (an insert it refused) is
// read as zeros and marks its sequence lost: attention over a made-up row
// would be a wrong token, not a token.
struct RowGather {
    const DKVHashTable* table;
    size_t kv_dim;
    uint32_t key;
    uint32_t layer_hash;
    int32_t from, to;
    const float* zero_row;
    std::atomic<bool>* lost;
    const float** places;
    int32_t known;

    void run() const {
        // The lookups' misses overlap when their lines are asked for first.
        constexpr int32_t kBatch = 16;
        const size_t row_bytes = 2 * kv_dim * sizeof(float);
        for (int32_t p0 = from; p0 < to; p0 += kBatch) {
            const int32_t p1 = std::min(to, p0 + kBatch);
            if (table)
                for (int32_t p = std::max(p0, known); p < p1; ++p) table->prefetch(first_hash(key, p), layer_hash);
            for (int32_t p = p0; p < p1; ++p) {
                if (p >= known) {
                    const float* row = table ? table->lookup(first_hash(key, p), layer_hash, uint64_t(p)) : nullptr;
                    if (!row) lost->store(true, std::memory_order_relaxed);
                    places[p] = row ? row : zero_row;
                }
                vm::ask_lines_covering(reinterpret_cast<const uint8_t*>(places[p]), row_bytes);
            }
        }
    }
};

// Gathers cut into pieces of a pool job, kPositionsPerPiece positions each.
class Gathers {
public:
    static constexpr int32_t kPositionsPerPiece = 16;
    void clear() { parts_.clear(); }
    void add(RowGather g) {
        for (int32_t a = g.from; a < g.to; a += kPositionsPerPiece) {
            RowGather part = g;
            part.from = a;
            part.to = std::min(g.to, a + kPositionsPerPiece);
            parts_.push_back(part);
        }
    }
    dense::Pieces pieces() { return {int32_t(parts_.size()), &Gathers::piece, this}; }

private:
    static void piece(void* self, int32_t i) { static_cast<const Gathers*>(self)->parts_[size_t(i)].run(); }
    std::vector<RowGather> parts_;
};

// The pages that one layer's inserts of the step's rows will write, made
// resident as pieces of an earlier job (DKVHashTable::prepare_insert): on a
// fresh table each insert would otherwise take its page faults on the serial
// stretch between two jobs.
struct InsertPreparation {
    static constexpr int32_t kRowsPerPiece = 8;
    DKVHashTable* table;
    const DenseRow* rows;
    int32_t count;
    uint32_t layer_hash;

    dense::Pieces pieces() {
        if (!table) return {};
        return {(count + kRowsPerPiece - 1) / kRowsPerPiece, &InsertPreparation::piece, this};
    }
    static void piece(void* self, int32_t p) {
        const InsertPreparation& s = *static_cast<const InsertPreparation*>(self);
        for (int32_t i = p * kRowsPerPiece; i < std::min(s.count, (p + 1) * kRowsPerPiece); ++i)
            s.table->prepare_insert(first_hash(s.rows[i].key, s.rows[i].pos), s.layer_hash, uint32_t(s.count));
    }
};

// Two sets of pieces as one.
struct PiecePair {
    dense::Pieces first, second;

    dense::Pieces pieces() { return {first.count + second.count, &PiecePair::piece, this}; }
    static void piece(void* self, int32_t p) {
        const PiecePair& s = *static_cast<const PiecePair*>(self);
        if (p < s.first.count) s.first.run(s.first.ctx, p);
        else s.second.run(s.second.ctx, p - s.first.count);
    }
};

// Pieces on the calling thread, for the stages that do not go to the pool.
void run_here(dense::Pieces pieces) {
    for (int32_t i = 0; i < pieces.count; ++i) pieces.run(pieces.ctx, i);
}

// The Q, K and V products; beside them, work that does not depend on this
// step (the earlier positions' rows are found by the same job).
void qkv_stage(VMEngineV2& e, std::initializer_list<Product> products, dense::Pieces beside, dense::Next next) {
    if (pooled(e, products)) {
        dense::cpu_products(products, beside, next);
        return;
    }
    batched(e, products);
    run_here(beside);
}

// Attention of every row of the step over its sequence's rows in the table;
// over many positions the (row, query head) pairs are shared out to the pool
// (each head's arithmetic is unchanged).
struct AttentionJob {
    const VMEngineV2& e;
    const float* q;                     // row i at i × n_embd
    const float* const* const* places;  // row i's sequence's key and value rows (RowGather)
    const int32_t* T;                   // row i attends over positions [0, T[i])
    int32_t rows;
    float* out;

    static constexpr int32_t kPooledFrom = 64; // positions, over all rows

    void run(int32_t i, int32_t h0, int32_t h1) const {
        const size_t E = size_t(e.n_embd_);
        dense::attention_heads_at(q + size_t(i) * E, places[i], size_t(e.kv_dim_), T[i], e.n_head_, e.n_head_kv_,
                                  e.head_dim_, out + size_t(i) * E, h0, h1);
    }
    static void head(void* self, int32_t p) {
        const AttentionJob& j = *static_cast<const AttentionJob*>(self);
        const int32_t h = p % j.e.n_head_;
        j.run(p / j.e.n_head_, h, h + 1);
    }
    // The query heads that share one key/value head, for one row: that
    // head's keys and values come from further caches once for all of them.
    // Pieces go group by group, so a participant's next piece mostly reads
    // the keys and values its last one left near, and last row first: a
    // chunk's later rows attend over more positions, and the longest pieces
    // handed out first leave short ones to even out the end.
    static void group(void* self, int32_t p) {
        const AttentionJob& j = *static_cast<const AttentionJob*>(self);
        const int32_t per = j.e.n_head_ / j.e.n_head_kv_, g = p / j.rows;
        j.run(j.rows - 1 - p % j.rows, g * per, (g + 1) * per);
    }
    void operator()() {
        int64_t positions = 0;
        for (int32_t i = 0; i < rows; ++i) positions += T[i];
        if (e.model_buf_ || positions < kPooledFrom || rows * e.n_head_ < 2) {
            for (int32_t i = 0; i < rows; ++i) run(i, 0, e.n_head_);
            return;
        }
        // Whole groups once there are enough of them to share out; else single heads.
        const int32_t kv = e.n_head_kv_;
        const bool groups = kv > 0 && e.n_head_ % kv == 0 && e.n_head_ > kv &&
                            rows * kv >= kGroupsPerParticipant * vm::apex::det_pool_global()->participants();
        if (groups)
            dense::cpu_pieces({rows * kv, &AttentionJob::group, this});
        else
            dense::cpu_pieces({rows * e.n_head_, &AttentionJob::head, this});
    }
    static constexpr int32_t kGroupsPerParticipant = 4;
};

// Layer w's gated feed-forward activation; with its down product taking it
// through the integer kernels on the pool, also quantised for them into
// `act_quantised` (grown as needed, never cleared: the job writes every
// block), which is then returned for the down product to read (else null).
const vm::Q8Act* gated_ffn(VMEngineV2& e, const VMEngineV2::DenseLayer& w, const float* x, float* gate, float* up,
                           float* act, int32_t n, dense::Next next, dense::Pieces beside,
                           std::vector<vm::Q8Act>& act_quantised) {
    const GGUFTensor *gate_w = w.gate, *up_w = w.up, *down = w.down;
    const int32_t F = e.n_ff_;
    if (!e.model_buf_ && dense::cpu_multiplies(gate_w) && dense::cpu_multiplies(up_w) &&
        int32_t(rows_of(gate_w)) == F && int32_t(rows_of(up_w)) == F) {
        vm::Q8Act* quantised = nullptr;
        if (F % 32 == 0 && dense::cpu_multiplies(down) && vm::q8_activation_type(down->type) &&
            int32_t(down->dims[0]) == F) {
            const size_t blocks = size_t(n) * size_t(F / 32);
            if (act_quantised.size() < blocks) act_quantised.resize(blocks);
            quantised = act_quantised.data();
        }
        dense::cpu_gated_ffn(gate_w, up_w, x, gate, up, act, F, n, next, beside, quantised, w.gate_up);
        return quantised;
    }
    batched(e, {{gate_w, x, gate, n}, {up_w, x, up, n}});
    dense::swiglu(gate, up, F * n, act);
    run_here(beside);
    return nullptr;
}

// The gated feed-forward's matrices as its job reads them, into `to[0, 2)`:
// the pair, or gate and up side by side.
void feed_forward_weights(const VMEngineV2::DenseLayer& w, const GGUFTensor** to) {
    to[0] = w.gate_up ? w.gate_up : w.gate;
    to[1] = w.gate_up ? nullptr : w.up;
}

void add_bias(const GGUFTensor* bias, float* v, int32_t n) {
    if (bias) dense::add(v, reinterpret_cast<const float*>(bias->data), size_t(n));
}

// fn(i) for rows i in [0, R): one pool job of a piece per row once there are
// enough rows to pay for it (a prompt's chunk), else here. Each row's
// arithmetic is the same either way.
constexpr int32_t kRowsPooledFrom = 16;

template <class Fn>
void each_row(const VMEngineV2& e, int32_t R, Fn&& fn) {
    if (e.model_buf_ || R < kRowsPooledFrom) {
        for (int32_t i = 0; i < R; ++i) fn(i);
        return;
    }
    using F = std::remove_reference_t<Fn>;
    dense::cpu_pieces({R, [](void* f, int32_t i) { (*static_cast<F*>(f))(i); }, &fn});
}

// Every product writes all its outputs (zeros where it fails) but one of an
// absent matrix, which is skipped: its outputs are cleared instead of keeping
// the last layer's.
void clear_if_absent(const GGUFTensor* w, std::vector<float>& y) {
    if (!w) std::fill(y.begin(), y.end(), 0.0f);
}

// The argmax of each logit row, joined from the ranges of rows each
// participant of the output product computed, scanned while they sit in its
// cache: the calling thread then reads no row of logits another wrote (a
// vocabulary's worth of lines: the mix's step 0.3-0.8 % faster).
struct ArgmaxJoin {
    const float* logits;
    size_t width;
    int32_t rows, vocab;
    std::unique_ptr<std::atomic<uint64_t>[]> best = nullptr;

    void start() { best.reset(new std::atomic<uint64_t>[size_t(rows)]()); }
    bool started() const { return best != nullptr; }
    static void done(void* self, int32_t a, int32_t b) {
        ArgmaxJoin& j = *static_cast<ArgmaxJoin*>(self);
        for (int32_t r = 0; r < j.rows; ++r) {
            const uint64_t key = dense::argmax_key(j.logits + size_t(r) * j.width, a, std::min(b, j.vocab));
            std::atomic<uint64_t>& best = j.best[size_t(r)];
            uint64_t seen = best.load(std::memory_order_relaxed);
            while (key > seen && !best.compare_exchange_weak(seen, key, std::memory_order_relaxed)) {
            }
        }
    }
    // Read once the product's job has finished.
    int32_t argmax(int32_t r) const {
        return dense::argmax_of_keys(logits + size_t(r) * width, vocab, best[size_t(r)].load(std::memory_order_relaxed));
    }
};

const float* weights_of(const GGUFTensor* t) { return t ? reinterpret_cast<const float*>(t->data) : nullptr; }


} // namespace

std::string VMEngineV2::blk(int layer, const char* name) { return "blk." + std::to_string(layer) + "." + name; }

void VMEngineV2::deq_q8_0(const uint8_t* block, float* out) { vm::deq_q8_0(block, out); }

void VMEngineV2::embed(int token, float* out) {
    const size_t n = size_t(n_embd_ > 0 ? n_embd_ : 0);
    std::memset(out, 0, sizeof(float) * n);
    const GGUFTensor* t = tok_embd_;
    if (!t) return;
    uint64_t per_block = 0, block_bytes = 0;
    const bool known = t->type == gguf::kGgmlF32 || t->type == gguf::kGgmlF16 || t->type == gguf::kGgmlQ5_0 ||
                       t->type == gguf::kGgmlQ8_0;
    if (!known || !gguf::block_geometry(t->type, per_block, block_bytes)) {
        vm::log_line("[embed] UNHANDLED tensor type %d", int(t->type));
        return;
    }
    // Ids outside the embedding's rows read nothing: they embed as zeros.
    const uint64_t rows = t->dims.size() > 1 ? t->dims[1] : 1;
    const uint64_t whole = n / per_block * per_block; // a partial last block is left zero
    const uint64_t row_bytes = whole / per_block * block_bytes;
    if (token < 0 || uint64_t(token) >= rows || whole == 0) return;
    const uint64_t stride = (t->dims[0] + per_block - 1) / per_block * block_bytes;
    if (uint64_t(token) * stride + row_bytes > t->nbytes) return;
    vm::dequant_tensor(t->type, t->data + uint64_t(token) * stride, out, whole);
}

void VMEngineV2::matmul(const GGUFTensor* w, const float* x, float* y) {
    if (!w) return;
    const uint32_t K = uint32_t(w->dims[0]), M = rows_of(w);
    bool ok = false;
    if (model_buf_) {
        const size_t off = size_t(w->data - gguf_->base);
        switch (w->type) {
        case gguf::kGgmlQ5_0: ok = vm_gpu_matmul_q5_0(model_buf_, off, nullptr, w->nbytes, nullptr, 0, x, y, M, K, 1); break;
        case gguf::kGgmlQ8_0: ok = vm_gpu_matmul_q8_0(model_buf_, off, nullptr, w->nbytes, nullptr, 0, x, y, M, K, 1); break;
        case gguf::kGgmlQ4_K: ok = vm_gpu_matmul_q4_k(model_buf_, off, nullptr, w->nbytes, nullptr, 0, x, y, M, K, 1); break;
        case gguf::kGgmlQ6_K: ok = vm_gpu_matmul_q6_k(model_buf_, off, nullptr, w->nbytes, nullptr, 0, x, y, M, K, 1); break;
        default: break;
        }
    }
    if (!ok) ok = cpu_matmul(w, x, y);
    if (!ok) {
        vm::log_line("[qwen] matmul FAILED type=%u M=%u K=%u", w->type, M, K);
        std::memset(y, 0, sizeof(float) * M);
    }
}

int32_t VMEngineV2::forward_one_cpu_dense(ActiveSequence& seq) { return dense_cpu_step(*this, seq, nullptr); }

namespace {

// The layers' matrices, found once; Q4_0, Q5_0, Q4_K and Q6_K ones
// regrouped while the CPU kernels multiply them (no device) and the ones in
// use do so faster in groups (found again when that changes). Under
// dense_layers_mu_.
const std::vector<VMEngineV2::DenseLayer>& find_layers(VMEngineV2& e) {
    const bool grouped = !e.model_buf_ && dense::GroupedMatrices::served();
    if (e.dense_layers_.size() == size_t(std::max(e.n_layers_, 0)) && e.dense_layers_grouped_ == grouped)
        return e.dense_layers_;
    if (grouped && !e.dense_groups_) e.dense_groups_ = std::make_shared<dense::GroupedMatrices>();
    e.dense_layers_.clear();
    e.dense_layers_grouped_ = grouped;
    for (int32_t l = 0; l < e.n_layers_; ++l) {
        auto t = [&](const char* name) { return e.gguf_->find(VMEngineV2::blk(l, name)); };
        auto m = [&](const char* name) { return grouped ? e.dense_groups_->use(t(name)) : t(name); };
        // Copied in the order the step reads them, which is how they lie.
        const GGUFTensor *q = m("attn_q.weight"), *k = m("attn_k.weight"), *v = m("attn_v.weight"),
                         *out = m("attn_output.weight");
        const GGUFTensor *gate = t("ffn_gate.weight"), *up = t("ffn_up.weight");
        const GGUFTensor* both = grouped ? e.dense_groups_->pair(gate, up) : nullptr;
        if (!both) {
            gate = m("ffn_gate.weight");
            up = m("ffn_up.weight");
        }
        e.dense_layers_.push_back({t("attn_norm.weight"), t("ffn_norm.weight"), q, k, v, t("attn_q.bias"),
                                   t("attn_k.bias"), t("attn_v.bias"), out, gate, up, m("ffn_down.weight"), both});
    }
    return e.dense_layers_;
}

// The step's matrices. A step's reference stays good: only a step finds
// them again, and steps never run two at a time.
const std::vector<VMEngineV2::DenseLayer>& dense_layers(VMEngineV2& e) {
    std::lock_guard lock(e.dense_layers_mu_);
    return find_layers(e);
}

// A working block of n zeros, in place of the last step's (no allocation once
// it has grown to n).
std::vector<float>& zeros(std::vector<float>& v, size_t n) {
    v.assign(n, 0.0f);
    return v;
}

// A working block of n floats that the step writes whole before it reads
// them (embeddings, norms, products; an absent matrix's outputs are cleared
// where it is skipped): left as the last step left it, which over many rows
// saves clearing megabytes a pass.
std::vector<float>& sized(std::vector<float>& v, size_t n) {
    v.resize(n);
    return v;
}

// The step's rows grouped by sequence: rows [first, first + count) of one
// key at positions pos0 … pos0 + count − 1.
struct Run {
    uint32_t key;
    int32_t first, count, pos0;
};

} // namespace

void dense_prepare_layers(VMEngineV2& e) {
    std::lock_guard lock(e.dense_layers_mu_);
    if (e.dense_layers_.empty()) find_layers(e);
}

int32_t dense_cpu_step(VMEngineV2& e, VMEngineV2::ActiveSequence& seq, std::vector<float>* logits) {
    const DenseRow row{seq.agent_id, seq.token, seq.pos, true};
    int32_t next = 0;
    dense_cpu_rows(e, &row, 1, &next, logits);
    return next;
}

bool dense_cpu_rows(VMEngineV2& e, const DenseRow* in, int32_t R, int32_t* next, std::vector<float>* logits_out) {
    if (R < 1) return true;
    const int32_t E = e.n_embd_, KV = e.kv_dim_, F = e.n_ff_, hd = e.head_dim_;
    if (e.model_buf_ && !vmb_command_buffer_handle()) vmb_arena_reset();
    // The step hands the pool a job every few microseconds: its workers keep
    // spinning between them rather than fall asleep in a serial stretch.
    std::optional<vm::apex::DetPool::Hold> hold;
    if (!e.model_buf_) hold.emplace(vm::apex::det_pool_global());
    const size_t nE = size_t(E), nF = size_t(F), nKV = size_t(KV), nR = size_t(R);
    VMEngineV2::DenseRows& r = e.dense_rows_;
    auto& x = sized(r.x, nR * nE);
    auto& xn = sized(r.xn, nR * nE);
    auto& q = sized(r.q, nR * nE);
    auto& att = zeros(r.att, nR * nE);
    auto& proj = sized(r.proj, nR * nE);
    auto& k = sized(r.k, nR * nKV);
    auto& v = sized(r.v, nR * nKV);
    auto& kv = sized(r.kv, nR * 2 * nKV);
    auto& gate = sized(r.gate, nR * nF);
    auto& up = sized(r.up, nR * nF);
    auto& act = sized(r.act, nR * nF);
    const std::vector<VMEngineV2::DenseLayer>& layers = dense_layers(e);
    const uint16_t kv_bytes = uint16_t((uint32_t(KV) & 0x1FFFu) * 8u);

    // Runs of one sequence; each attends over positions [0, last + 1).
    std::vector<Run> runs;
    for (int32_t i = 0; i < R; ++i) {
        if (runs.empty() || in[i].key != runs.back().key || in[i].pos != runs.back().pos0 + runs.back().count)
            runs.push_back({in[i].key, i, 0, in[i].pos});
        runs.back().count += 1;
    }
    std::vector<int32_t> T(nR);
    for (int32_t i = 0; i < R; ++i) T[size_t(i)] = in[i].pos + 1;
    const float* zero_row = zeros(r.zero_row, 2 * nKV).data();
    // Per run: whether a row it needs was missing (set by the gathers, which
    // may run on any participant; read after the pool's jobs have finished).
    const std::unique_ptr<std::atomic<bool>[]> lost(new std::atomic<bool>[runs.size()]());
    // Where each run's rows lie in the table, per layer, as far as earlier
    // steps found them; a key that comes in two runs of one step keeps its
    // places to itself for the step (the runs would write the same ones).
    const uint64_t generation = e.kv_ ? e.kv_->generation() : 0;
    r.known.begin_step(generation);
    std::vector<bool> own_places(runs.size(), true);
    for (size_t j = 0; j < runs.size(); ++j)
        for (size_t o = 0; o < runs.size(); ++o)
            if (o != j && runs[o].key == runs[j].key) own_places[j] = false;
    std::vector<std::vector<const float*>> scratch_places(runs.size());
    std::vector<dense::KnownRows::Layer> places(runs.size());
    std::vector<const float* const*> places_of_row(nR);
    std::vector<dense::RopeAngles> angles(nR);
    for (int32_t i = 0; i < R; ++i) {
        e.embed(in[i].token, x.data() + size_t(i) * nE);
        dense::rope_angles(hd, in[i].pos, e.rope_base_, angles[size_t(i)]);
    }
    Gathers earlier;
    std::vector<size_t> run_of(nR); // the run row i belongs to
    for (size_t j = 0; j < runs.size(); ++j)
        for (int32_t i = runs[j].first; i < runs[j].first + runs[j].count; ++i) run_of[size_t(i)] = j;

    // x_i += proj_i (when `add`), then xn_i = norm(x_i), row by row.
    auto residual_norm = [&](bool add, const float* norm) {
        each_row(e, R, [&](int32_t i) {
            float* xi = x.data() + size_t(i) * nE;
            if (add) dense::add(xi, proj.data() + size_t(i) * nE, nE);
            dense::rms_norm(xi, norm, E, e.rms_eps_, xn.data() + size_t(i) * nE);
        });
    };
    for (int32_t l = 0; l < e.n_layers_; ++l) {
        const VMEngineV2::DenseLayer& w = layers[size_t(l)];
        // The previous layer's feed-forward output is added with this layer's first norm.
        residual_norm(l > 0, weights_of(w.attn_norm));
        clear_if_absent(w.q, q);
        clear_if_absent(w.k, k);
        clear_if_absent(w.v, v);
        const uint32_t b = second_hash(l);
        earlier.clear();
        // A sweep since the step began (an insert of its own may run one)
        // cleared the read marks of rows found before it: they are looked up
        // again, which marks them, so that a second sweep spares them.
        const uint64_t found_at = e.kv_ ? e.kv_->generation() : 0;
        const bool unchanged = found_at == generation;
        for (size_t j = 0; j < runs.size(); ++j) {
            const Run& run = runs[j];
            const int32_t count = run.pos0 + run.count;
            if (own_places[j]) {
                places[j] = r.known.layer(run.key, l, e.n_layers_, count, run.pos0);
                if (!unchanged) places[j].known = 0;
            } else {
                scratch_places[j].resize(size_t(count));
                places[j] = {scratch_places[j].data(), 0};
            }
            earlier.add({e.kv_.get(), nKV, run.key, b, 0, run.pos0, zero_row, &lost[j], places[j].rows,
                         places[j].known});
        }
        // Each stage's workers warm the next stage's first weights once done;
        // through attention, the feed-forward's as well (the mix's step 0.6-1.5 % faster).
        const bool last = l + 1 == e.n_layers_;
        const VMEngineV2::DenseLayer* after = last ? nullptr : &layers[size_t(l) + 1];
        // This layer's inserts were prepared beside the last layer's feed-forward; the first layer's, here.
        InsertPreparation first_inserts{l == 0 ? e.kv_.get() : nullptr, in, R, b};
        PiecePair qkv_beside{first_inserts.pieces(), earlier.pieces()};
        dense::Next after_qkv{{w.out}};
        feed_forward_weights(w, after_qkv.then);
        qkv_stage(e, {{w.q, xn.data(), q.data(), R}, {w.k, xn.data(), k.data(), R}, {w.v, xn.data(), v.data(), R}},
                  qkv_beside.pieces(), after_qkv);
        each_row(e, R, [&](int32_t i) {
            add_bias(w.q_bias, q.data() + size_t(i) * nE, E);
            add_bias(w.k_bias, k.data() + size_t(i) * nKV, KV);
            add_bias(w.v_bias, v.data() + size_t(i) * nKV, KV);
            dense::rope(q.data() + size_t(i) * nE, e.n_head_, hd, angles[size_t(i)]);
            dense::rope(k.data() + size_t(i) * nKV, e.n_head_kv_, hd, angles[size_t(i)]);
            // The row goes through the table too (the table takes inserts
            // from any thread), and attention reads it there: a refused
            // insert is found missing.
            const size_t j = run_of[size_t(i)];
            const Run& run = runs[j];
            if (e.kv_) {
                float* row = kv.data() + size_t(i) * 2 * nKV;
                std::memcpy(row, k.data() + size_t(i) * nKV, sizeof(float) * nKV);
                std::memcpy(row + nKV, v.data() + size_t(i) * nKV, sizeof(float) * nKV);
                e.kv_->insert(first_hash(in[i].key, in[i].pos), b, uint64_t(in[i].pos), row, kv_bytes);
            }
            RowGather{e.kv_.get(), nKV, run.key, b, in[i].pos, in[i].pos + 1, zero_row, &lost[j], places[j].rows, 0}
                .run();
        });
        // Attention reads the rows where they lie: should this layer's
        // inserts have run more than one sweep, a row found before them may
        // be gone. After any sweep the rows are found again (and marked
        // read); no insert runs between that and attention.
        if (e.kv_ && e.kv_->generation() != found_at)
            for (size_t j = 0; j < runs.size(); ++j)
                RowGather{e.kv_.get(), nKV, runs[j].key, b, 0, runs[j].pos0 + runs[j].count, zero_row, &lost[j],
                          places[j].rows, 0}
                    .run();
        for (int32_t i = 0; i < R; ++i) places_of_row[size_t(i)] = places[run_of[size_t(i)]].rows;
        AttentionJob{e, q.data(), places_of_row.data(), T.data(), R, att.data()}();

        clear_if_absent(w.out, proj);
        dense::Next after_out;
        after_out.side_by_side = true;
        feed_forward_weights(w, after_out.w);
        stage(e, {{w.out, att.data(), proj.data(), R}}, after_out);
        residual_norm(true, weights_of(w.ffn_norm));
        clear_if_absent(w.gate, gate);
        clear_if_absent(w.up, up);
        InsertPreparation next_inserts{last ? nullptr : e.kv_.get(), in, R, second_hash(l + 1)};
        const vm::Q8Act* act_quantised = gated_ffn(e, w, xn.data(), gate.data(), up.data(), act.data(), R,
                                                   {{w.down}}, next_inserts.pieces(), r.act_quantised);
        clear_if_absent(w.down, proj);
        stage(e, {{w.down, act.data(), proj.data(), R, act_quantised}},
              after ? dense::Next{{after->q, after->k, after->v}} : dense::Next{{e.output_}});
    }
    if (e.n_layers_ > 0)
        dense::add(x.data(), proj.data(), nR * nE);

    // Logits only for the rows that want a token, their normed rows packed.
    int32_t wanted = 0;
    bool whole = true;
    for (int32_t i = 0; i < R; ++i) {
        if (next) next[i] = -1;
        if (!in[i].wants_token) continue;
        dense::rms_norm(x.data() + size_t(i) * nE, e.output_norm_w_, E, e.rms_eps_, xn.data() + size_t(wanted) * nE);
        ++wanted;
    }
    std::vector<dense::KnownRows::Stepped> stepped;
    for (size_t j = 0; j < runs.size(); ++j)
        if (own_places[j])
            stepped.push_back({runs[j].key, runs[j].pos0 + runs[j].count, !lost[j].load(std::memory_order_relaxed)});
    r.known.end_step(e.kv_ ? e.kv_->generation() : 0, stepped);
    for (size_t j = 0; j < runs.size(); ++j) {
        if (!lost[j].load(std::memory_order_relaxed)) continue;
        whole = false;
        if (next) std::fill(next + runs[j].first, next + runs[j].first + runs[j].count, kDenseRowsLost);
    }
    if (wanted == 0) return whole;
    // The product writes one logit per output row; ids past them stay 0.
    const size_t vocab = size_t(e.n_vocab_ > 0 ? e.n_vocab_ : 0);
    const size_t width = e.output_ ? std::max<size_t>(rows_of(e.output_), vocab) : vocab;
    std::vector<float>& logits = zeros(r.logits, size_t(wanted) * width);
    ArgmaxJoin join{logits.data(), width, wanted, int32_t(vocab)};
    if (e.output_ && rows_of(e.output_) == width) {
        // The next step starts with the first layer's Q, K and V.
        const dense::Next first = layers.empty() ? dense::Next{} : dense::Next{{layers[0].q, layers[0].k, layers[0].v}};
        Product output{e.output_, xn.data(), logits.data(), wanted};
        if (next && pooled(e, {output})) {
            join.start();
            output.done = &ArgmaxJoin::done;
            output.done_ctx = &join;
        }
        stage(e, {output}, first);
    } else {
        for (int32_t j = 0; j < wanted; ++j)
            stage(e, {{e.output_, xn.data() + size_t(j) * nE, logits.data() + size_t(j) * width}});
    }
    for (int32_t i = 0, j = 0; i < R; ++i) {
        if (!in[i].wants_token) continue;
        const float* row = logits.data() + size_t(j) * width;
        if (logits_out) logits_out[j].assign(row, row + long(vocab));
        if (next && next[i] != kDenseRowsLost)
            next[i] = join.started() ? join.argmax(j) : dense::argmax(row, int32_t(vocab));
        ++j;
    }
    return whole;
}

namespace {
// Positions a request stores at most: its prompt and its generated tokens.
constexpr uint64_t kRequestPositions = uint64_t(kMaxPromptIds) + uint64_t(kTokensPerRequest);
} // namespace

void VMEngineV2::kv_open_(uint32_t value_bytes, int32_t layers) {
    // Room for every layer's rows of kGpuSlots whole requests: as many CPU
    // sequences as the fused path has slots. The pool is mapped, not touched,
    // so what a smaller load never stores costs no memory.
    const uint64_t rows = uint64_t(std::max(layers, 1)) * kRequestPositions * uint64_t(kGpuSlots);
    kv_.reset(new DKVHashTable(kTableCapacity, rows * value_bytes, uint16_t(value_bytes)));
    kv_room_ = int32_t(uint64_t(kv_->n_slots()) / (uint64_t(std::max(layers, 1)) * kRequestPositions));
}

void VMEngineV2::kv_forget_(uint32_t key, int32_t n_positions) {
    if (!kv_) return;
    for (int32_t p = 0; p < n_positions; ++p)
        for (int32_t l = 0; l < n_layers_; ++l)
            kv_->remove(first_hash(key, p), second_hash(l), uint64_t(p));
}

void VMEngineV2::DKVDelete::operator()(DKVHashTable* table) const { delete table; }

} // namespace vivirov
