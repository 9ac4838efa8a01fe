// The shared experts every row passes through: one gated feed-forward
// network, on the F32 copies when the wall set-up made them.
#include <algorithm>
#include <cmath>

#include "vm_cabi_v2/kernels/dequant.h"
#include "vm_cabi_v2/pool/det_pool.h"
#include "vm_cabi_v2/kernels/fused_q_kernels.h"
#include "zov4/zov4_pass.h"
#include "zov4/zov4_moe_job.h"
#include "zov4/zov4_pool_items.h"
#include "zov4/zov4_row_products.h"

namespace vm::zov4 {

namespace {

constexpr int kChunkRows = 16;
// The combined expert route holds every routed row's activations at once:
// it is taken for up to fifteen routed experts, or for more while those
// buffers stay small (the rows of a batched decode step); otherwise the
// per-expert route holds one expert's rows at a time.
constexpr size_t kMaxPassProducts = 32;
constexpr uint64_t kMaxPassScratchBytes = 8u << 20;

struct Operand {
    uint32_t type = 0;
    const uint8_t* data = nullptr;
};

// Runs of rows [a, b) of an N-row product, about two per participant and a
// multiple of eight rows, on the pool.
template <class PerRun>
void on_row_runs(int32_t N, PerRun per_run) {
    const int participants = vm::apex::det_pool_global()->participants();
    const int32_t run = std::clamp(N / std::max(1, 2 * participants) / 8 * 8, 8, 256);
    on_pool(int((N + run - 1) / run), [&](int u) {
        const int32_t a = u * run;
        per_run(a, std::min(N, a + run));
    });
}

// Up and gate rows of M activation rows with their activations
// h = up · silu(gate), each run's activations made by the thread that made
// its products. False, writing nothing, when a product is malformed.
bool up_gate_activations(const RowProduct& up, const RowProduct& gate, int32_t M, float* h) {
    if (!row_product_valid(up) || !row_product_valid(gate) || up.N != gate.N) return false;
    const int32_t N = up.N;
    on_row_runs(N, [&](int32_t a, int32_t b) {
        row_product_range(up, a, b, M);
        row_product_range(gate, a, b, M);
        for (int32_t m = 0; m < M; ++m)
            for (int64_t j = int64_t(m) * N + a; j < int64_t(m) * N + b; ++j) h[j] = up.Y[j] * silu(gate.Y[j]);
    });
    return true;
}

// out += down's product for M activation rows (out rows of down.N), each run
// of outputs added by the thread that made it: the caller adding them all
// afterwards waited for every product line to come over from the workers.
// False, writing nothing, when the product is malformed.
bool down_added(const RowProduct& down, int32_t M, float* out) {
    if (!row_product_valid(down) || down.ldy != 0) return false;
    const int32_t N = down.N;
    on_row_runs(N, [&](int32_t a, int32_t b) {
        row_product_range(down, a, b, M);
        for (int32_t m = 0; m < M; ++m)
            for (int64_t j = int64_t(m) * N + a; j < int64_t(m) * N + b; ++j) out[j] += down.Y[j];
    });
    return true;
}

} // namespace

// The tensor's F32 copy (type 0) when one is registered, else its own bytes.
static Operand operand_of(const std::unordered_map<const void*, ZOV4Pass::F32DenseEntry>& f32,
                          const GGUFTensor* t) {
    if (auto it = f32.find(t->data); it != f32.end() && it->second.f32)
        return {0, reinterpret_cast<const uint8_t*>(it->second.f32)};
    return {t->type, t->data};
}

int64_t ZOV4Pass::ff_shared_() const { return int64_t(n_ff_exp) * std::max(1, expert_shared_count); }

void ZOV4Pass::shared_expert(int il, const float* x, float* out) {
    const GGUFTensor* tu = wl_opt(il, "ffn_up_shexp.weight");
    const GGUFTensor* tg = wl_opt(il, "ffn_gate_shexp.weight");
    const GGUFTensor* td = wl_opt(il, "ffn_down_shexp.weight");
    if (!tu || !tg || !td) return;
    const int64_t E = n_embd, F = ff_shared_();
    const Operand u = operand_of(f32_dense, tu), g = operand_of(f32_dense, tg), d = operand_of(f32_dense, td);
    thread_local std::vector<float> up, gate, h, y;
    up.resize(size_t(F));
    gate.resize(size_t(F));
    h.resize(size_t(F));
    y.resize(size_t(E));
    // The activations in the up and gate job rather than after it on this
    // thread, where their exponentials were a visible serial stretch.
    if (up_gate_activations({u.type, u.data, int32_t(F), int32_t(E), x, up.data(), 0},
                            {g.type, g.data, int32_t(F), int32_t(E), x, gate.data(), 0}, 1, h.data())) {
        if (down_added({d.type, d.data, int32_t(E), int32_t(F), h.data(), y.data(), 0}, 1, out)) return;
    }
    // A type no fused kernel takes: dequantise and use plain F32 products.
    std::vector<float> wu(static_cast<size_t>(F * E)), wg(static_cast<size_t>(F * E)), wd(static_cast<size_t>(E * F));
    if (!vm::dequant_tensor(tu->type, tu->data, wu.data(), uint64_t(F * E)) ||
        !vm::dequant_tensor(tg->type, tg->data, wg.data(), uint64_t(F * E)) ||
        !vm::dequant_tensor(td->type, td->data, wd.data(), uint64_t(E * F)))
        return;
    for (int64_t i = 0; i < F; ++i) {
        float su = 0.0f, sg = 0.0f;
        for (int64_t j = 0; j < E; ++j) {
            su = std::fma(wu[size_t(i * E + j)], x[j], su);
            sg = std::fma(wg[size_t(i * E + j)], x[j], sg);
        }
        h[size_t(i)] = su * silu(sg);
    }
    for (int64_t k = 0; k < E; ++k) {
        float s = 0.0f;
        for (int64_t j = 0; j < F; ++j) s = std::fma(wd[size_t(k * F + j)], h[size_t(j)], s);
        out[k] += s;
    }
}

void ZOV4Pass::shared_expert_batch(int il, const float* x, float* out, int64_t n) {
    const GGUFTensor* tu = wl_opt(il, "ffn_up_shexp.weight");
    const GGUFTensor* tg = wl_opt(il, "ffn_gate_shexp.weight");
    const GGUFTensor* td = wl_opt(il, "ffn_down_shexp.weight");
    if (!tu || !tg || !td || n < 1) return;
    if (n == 1) return shared_expert(il, x, out);
    const int64_t E = n_embd, F = ff_shared_();
    const Operand u = operand_of(f32_dense, tu), g = operand_of(f32_dense, tg), d = operand_of(f32_dense, td);
    thread_local std::vector<float> up, gate, h, y;
    up.resize(size_t(kChunkRows * F));
    gate.resize(size_t(kChunkRows * F));
    h.resize(size_t(kChunkRows * F));
    y.resize(size_t(kChunkRows * E));
    for (int64_t r0 = 0; r0 < n; r0 += kChunkRows) {
        const int32_t W = int32_t(std::min<int64_t>(kChunkRows, n - r0));
        const float* xc = x + r0 * E;
        float* oc = out + r0 * E;
        // Up and gate with their activations in one job, then down in
        // another: a quarter faster for a few rows than one job whose
        // participants wait inside it for the last up and gate rows.
        if (!u.data || !g.data || E < 1 || F < 1 ||
            !up_gate_activations({u.type, u.data, int32_t(F), int32_t(E), xc, up.data(), 0},
                                 {g.type, g.data, int32_t(F), int32_t(E), xc, gate.data(), 0}, W, h.data())) {
            for (int32_t r = 0; r < W; ++r) shared_expert(il, xc + r * E, oc + r * E);
            continue;
        }
        if (down_added({d.type, d.data, int32_t(E), int32_t(F), h.data(), y.data(), 0}, W, oc)) continue;
        for (int32_t r = 0; r < W; ++r) {
            if (vm::apex::fused_q_gemv_det(td->type, td->data, int32_t(E), int32_t(F), h.data() + r * F, y.data(), 64))
                for (int64_t k = 0; k < E; ++k) oc[r * E + k] += y[size_t(k)];
            else
                shared_expert(il, xc + r * E, oc + r * E);
        }
    }
}

bool ZOV4Pass::experts_cpu_with_shared_(int il, const FusedExperts& f, const std::vector<int32_t>& experts,
                                           const std::vector<MoeBucket>& buckets, const float* x, float* out,
                                           int64_t n) {
    const GGUFTensor* tu = wl_opt(il, "ffn_up_shexp.weight");
    const GGUFTensor* tg = wl_opt(il, "ffn_gate_shexp.weight");
    const GGUFTensor* td = wl_opt(il, "ffn_down_shexp.weight");
    const size_t k = experts.size();
    if (!tu || !tg || !td || n < 1) return false;
    const int64_t E = n_embd, ff = f.ff, F = ff_shared_();
    const float L = act_clamp_of_(il);

    // Rows of expert i start at row first[i] of the gathered inputs; the
    // shared expert's rows (all n) come after the last expert's.
    std::vector<int64_t> first(k + 1, 0);
    for (size_t i = 0; i < k; ++i) first[i + 1] = first[i] + int64_t(buckets[size_t(experts[i])].size());
    const int64_t routed = first[k];
    const uint64_t scratch = uint64_t(3 * (routed * ff + n * F) + (2 * routed + n) * E) * sizeof(float);
    if (2 * (k + 1) > kMaxPassProducts && scratch > kMaxPassScratchBytes) return false;
    thread_local std::vector<float> X, up, gate, a, d, weight;
    thread_local std::vector<int32_t> out_row;
    X.resize(size_t(routed * E));
    up.resize(size_t(routed * ff + n * F));
    gate.resize(up.size());
    a.resize(up.size());
    d.resize(size_t((routed + n) * E));
    weight.resize(size_t(routed));
    out_row.resize(size_t(routed));
    for (size_t i = 0; i < k; ++i) {
        const MoeBucket& b = buckets[size_t(experts[i])];
        for (size_t r = 0; r < b.size(); ++r) {
            const int64_t at = first[i] + int64_t(r);
            std::copy(x + int64_t(b[r].first) * E, x + int64_t(b[r].first + 1) * E, X.begin() + at * E);
            weight[size_t(at)] = b[r].second;
            out_row[size_t(at)] = b[r].first;
        }
    }

    // Routed experts in ascending order, then the shared expert: the order
    // their outputs are added in.
    const Operand u = operand_of(f32_dense, tu), g = operand_of(f32_dense, tg), dn = operand_of(f32_dense, td);
    thread_local std::vector<GatedFfn> nets;
    nets.assign(k + 1, GatedFfn{});
    int count = 0;
    for (size_t i = 0; i < k; ++i) {
        const int32_t rows = int32_t(first[i + 1] - first[i]);
        if (rows < 1) continue;
        const int e = experts[i];
        const int64_t at = first[i];
        nets[count++] = {.type = {f.t[0]->type, f.t[1]->type, f.t[2]->type},
                         .W = {f.slice(0, e), f.slice(1, e), f.slice(2, e)},
                         .N = int32_t(ff),
                         .K = int32_t(E),
                         .rows = rows,
                         .X = X.data() + at * E,
                         .U = up.data() + at * ff,
                         .G = gate.data() + at * ff,
                         .A = a.data() + at * ff,
                         .D = d.data() + at * E,
                         .weight = weight.data() + at,
                         .clamp = L,
                         .out_rows = out_row.data() + at};
    }
    nets[count++] = {.type = {u.type, g.type, dn.type},
                     .W = {u.data, g.data, dn.data},
                     .N = int32_t(F),
                     .K = int32_t(E),
                     .rows = int32_t(n),
                     .X = x,
                     .U = up.data() + routed * ff,
                     .G = gate.data() + routed * ff,
                     .A = a.data() + routed * ff,
                     .D = d.data() + routed * E};
    if (!run_gated_ffns(nets.data(), count, out)) return false;
    for (size_t i = 0; i < k; ++i)
        if (first[i + 1] > first[i]) apex_observe_expert_(a.data() + first[i] * ff, ff);
    return true;
}

} // namespace vm::zov4
