// One decode step for up to 16 sequences in slots: every weight product is
// made once for all rows, while what depends on a sequence's own history
// (rotation at its position, appending its rows, its keys and mask, its
// attention) runs per row on the deterministic pool.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "vm_cabi_v2/kernels/dequant.h"
#include "vm_cabi_v2/pool/det_pool.h"
#include "vm_cabi_v2/kernels/fused_q_kernels.h"
#include "vm_cabi_v2/kernels/ggml_blocks.h"
#include "vm_gpu.h"
#include "zov4/zov4_attention.h"
#include "zov4/zov4_compressor_pool.h"
#include "zov4/zov4_pass.h"
#include "zov4/zov4_head_argmax.h"
#include "zov4/zov4_pool_items.h"
#include "zov4/zov4_row_products.h"
#include "zov4/zov4_hyper_connections.h"
#include "zov4/zov4_row_kernels.h"
#include "zov4/zov4_tensor_util.h"

namespace vm::zov4 {

namespace {

constexpr int kMaxRows = 16;
constexpr int64_t kSlabRows = 128;
constexpr int64_t kRowKeys = 256; // key room per row: 128 raw + compressed

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point& t) {
    const Clock::time_point now = Clock::now();
    const double s = std::chrono::duration<double>(now - t).count();
    t = now;
    return s;
}

// y = x × 1/sqrtf(s/n + eps), s summed in single precision lanes: the RMS
// row kernel with a unit weight.
void scale_to_unit_rms(const float* x, float* y, int64_t n, float eps) {
    thread_local std::vector<float> ones;
    if (ones.size() < size_t(n)) ones.assign(size_t(n), 1.0f);
    row_kernels().rms_norm_row(x, ones.data(), y, n, eps);
}


// Heads a per-head item covers: about two items per participant, so that
// few rows still spread over the pool while many rows do not pay a claim and
// a call for every small piece.
int64_t heads_per_item(int B, int64_t H) {
    const int64_t want = 2 * int64_t(vm::apex::det_pool_global()->participants());
    return std::clamp<int64_t>(int64_t(B) * H / want, 1, std::max<int64_t>(H, 1));
}

bool slot_has_slabs(const ZOV4Pass& f, const ZOV4Pass::MultiSlot& s) {
    if (s.layers.size() != size_t(f.n_layer)) return false;
    for (const LayerCache& c : s.layers)
        if (int64_t(c.x_rows.size()) < kSlabRows * f.n_embd || int64_t(c.qa_rows.size()) < kSlabRows * f.q_rank ||
            int64_t(c.kv_rows.size()) < kSlabRows * f.head_dim)
            return false;
    return true;
}

} // namespace

void ZOV4Pass::ensure_batched_weights_() {
    if (batched_weights.size() == size_t(n_layer) && head_output != nullptr) return;
    const int64_t E = n_embd, S = n_hc, W = S * (S + 2);
    auto mix = [&](const GGUFTensor* fn, const GGUFTensor* scale, const GGUFTensor* base, const GGUFTensor* norm,
                   int64_t n_scale, int64_t n_base) {
        return BatchedMix{fn, dequantised(scale, n_scale), dequantised(base, n_base), dequantised(norm, E)};
    };
    // Built whole before it is kept: a missing tensor throws here on every
    // step, as the lookups by name did.
    std::vector<BatchedLayerWeights> layers(static_cast<size_t>(n_layer));
    for (int il = 0; il < n_layer; ++il) {
        BatchedLayerWeights& w = layers[size_t(il)];
        w.attn_mix = mix(wl(il, "hc_attn_fn.weight"), wl(il, "hc_attn_scale.weight"), wl(il, "hc_attn_base.weight"),
                         wl(il, "attn_norm.weight"), 3, W);
        w.ffn_mix = mix(wl(il, "hc_ffn_fn.weight"), wl(il, "hc_ffn_scale.weight"), wl(il, "hc_ffn_base.weight"),
                        wl(il, "ffn_norm.weight"), 3, W);
        w.q_a = wl(il, "attn_q_a.weight");
        w.kv = wl(il, "attn_kv.weight");
        w.q_b = wl(il, "attn_q_b.weight");
        w.out_a = wl(il, "attn_output_a.weight");
        w.out_b = wl(il, "attn_output_b.weight");
        w.q_a_norm = dequantised(wl(il, "attn_q_a_norm.weight"), q_rank);
        w.kv_norm = dequantised(wl(il, "attn_kv_a_norm.weight"), head_dim);
        const int ratio = compress_ratio[size_t(il)];
        w.ix_proj = ratio == 4 ? wl_opt(il, "indexer.proj.weight") : nullptr;
        w.ix_q_b = w.ix_proj ? wl_opt(il, "indexer.attn_q_b.weight") : nullptr;
        if (ratio >= 1) {
            w.comp_kv[0] = wl(il, "attn_compressor_kv.weight");
            w.comp_gate[0] = wl(il, "attn_compressor_gate.weight");
        }
        if (w.ix_proj) {
            w.comp_kv[1] = wl(il, "indexer_compressor_kv.weight");
            w.comp_gate[1] = wl(il, "indexer_compressor_gate.weight");
        }
    }
    head_mix = mix(global_tensor("output_hc_fn.weight"), global_tensor("output_hc_scale.weight"),
                   global_tensor("output_hc_base.weight"), global_tensor("output_norm.weight"), 1, S);
    batched_weights = std::move(layers);
    head_output = global_tensor("output.weight");
}

int ZOV4Pass::batch_rows_(const int* slot_ids, const int* tokens, int n, int* row_index) {
    const int rows = std::min({n, int(n_slots), kMaxRows});
    bool taken[kMaxRows] = {};
    int B = 0;
    for (int i = 0; i < rows; ++i) {
        int s = slot_ids[i];
        if (s < 0 || s >= n_slots) s = i % n_slots;
        // A repeated slot would be appended to by two rows at once, and a
        // slot whose prefill failed has no caches: such rows are skipped and
        // their out entries left alone.
        if (taken[s] || !slot_has_slabs(*this, slots[size_t(s)]) || tokens[i] < 0 || tokens[i] >= n_vocab) continue;
        taken[s] = true;
        row_index[B] = i;
        arena.row_slot[size_t(B)] = s;
        ++B;
    }
    return B;
}

void ZOV4Pass::multi_decode_step(const int* slot_ids, const int* tokens, int n, int* out) {
    if (slot_ids == nullptr || tokens == nullptr || out == nullptr || n <= 0) return;
    // A row this step refuses (no slot, a token outside the vocabulary) gets -1.
    std::fill(out, out + n, -1);
    std::lock_guard lock(mu);
    if (!slots_ready || n_slots < 1) return;
    ensure_decode_arena_();
    int row_index[kMaxRows];
    const int B = batch_rows_(slot_ids, tokens, n, row_index);
    if (B < 1) return;
    // Many short pool jobs between serial stretches: keep the workers awake.
    vm::apex::DetPool::Hold hot(vm::apex::det_pool_global());
    ensure_dense_q8_wall_pinned_();
    ensure_batched_weights_();
    batch_begin_(B);

    const int64_t E = n_embd, S = n_hc, SE = S * E;
    DecodeArena& a = arena;
    std::vector<int32_t> batch_tokens(B);
    for (int j = 0; j < B; ++j) {
        MultiSlot& s = slots[size_t(a.row_slot[size_t(j)])];
        s.active = true;
        batch_tokens[size_t(j)] = tokens[row_index[j]];
        embed({tokens[row_index[j]]}, a.streams_a.data() + j * SE);
    }
    // The first pre-mix reads the embedded streams at unit RMS; every later
    // one, and the head, the rows that the expansion before it scaled.
    on_pool(B, [&](int j) { scale_to_unit_rms(a.streams_a.data() + j * SE, a.hc_norm.data() + j * SE, SE, rms_eps); });

    for (int il = 0; il < n_layer; ++il) decode_layer_batched_(il, B, batch_tokens);

    Clock::time_point t = Clock::now();
    int best[kMaxRows];
    head_tokens_(B, best);
    for (int j = 0; j < B; ++j) {
        out[row_index[j]] = best[j];
        slots[size_t(a.row_slot[size_t(j)])].pos += 1;
    }
    prof[kProfBLm] += seconds_since(t);
}

void ZOV4Pass::decode_layer_batched_(int il, int B, const std::vector<int32_t>& batch_tokens) {
    const int64_t E = n_embd, H = n_head, D = head_dim, Dv = v_dim, Q = q_rank;
    const int ratio = compress_ratio[size_t(il)];
    DecodeArena& a = arena;
    const BatchedLayerWeights& w = batched_weights[size_t(il)];
    // The next layers' pages requested ahead, each layer once per step.
    for (int ahead = il == 0 ? 0 : 2; ahead < 3 && il + ahead < n_layer; ++ahead)
        advise_layer_dense_willneed_(il + ahead);
    Clock::time_point t = Clock::now();

    // Attention pre-mix of the streams and the attention norm.
    mix_rows_(a.streams_a.data(), w.attn_mix, a.xn.data(), B);
    double dt = seconds_since(t);
    prof[kProfBHc] += dt;
    prof[kProfRes] += dt;

    // Projections, one pass over each weight for all rows. mm_multi batches
    // its own GPU product when it takes that route.
    mm_together({{w.q_a, a.xn.data(), a.qa.data(), E, Q}, {w.kv, a.xn.data(), a.kv.data(), E, D}}, B);
    const float* wqa = w.q_a_norm.data();
    const float* wkv = w.kv_norm.data();
    // Each row's rotation table too: its heads and key-value row share it.
    const int64_t T = 2 * (std::clamp<int64_t>(n_rot, 0, D) / 2);
    thread_local std::vector<float> tables;
    if (tables.size() < size_t(B * T)) tables.resize(size_t(B * T));
    float* table_of = tables.data();
    auto table = [&](int64_t j) { return table_of + j * T; };
    on_pool(B, [&](int j) {
        row_kernels().rms_norm_row(a.qa.data() + j * Q, wqa, a.qn.data() + j * Q, Q, rms_eps);
        row_kernels().rms_norm_row(a.kv.data() + j * D, wkv, a.kvn.data() + j * D, D, rms_eps);
        rope_table(table(j), int(slots[size_t(a.row_slot[size_t(j)])].pos), D, n_rot, n_ctx_orig, rope_base,
                   freq_scale, 1.0f, 1.0f, yarn_beta_fast, yarn_beta_slow);
    });
    mm_multi(w.q_b, a.qn.data(), a.q.data(), Q, H * D, B);
    dt = seconds_since(t);
    prof[kProfBQkv] += dt;
    prof[kProfQ] += dt;

    float* sinks = a.sinks.data() + il * H;
    if (a.sinks_ready[size_t(il)] == 0) {
        dequantise_into(wl(il, "attn_sinks.weight"), sinks, H);
        a.sinks_ready[size_t(il)] = 1;
    }

    // Per row, the key-value row rotated at the row's own position, rounded
    // through FP8 and appended (the first B items, the longest); per row and
    // group of heads, the query heads at unit RMS, rotated.
    const int64_t g = heads_per_item(B, H), groups = (H + g - 1) / g;
    on_pool(B + B * int(groups), [&](int item) {
        if (item < B) {
            append_row_(il, item, ratio, table(item));
            return;
        }
        const int64_t j = (item - B) / groups, h0 = (item - B) % groups * g, n = std::min(g, H - h0);
        const int64_t at = (j * H + h0) * D;
        for (int64_t h = 0; h < n; ++h)
            scale_to_unit_rms(a.q.data() + at + h * D, a.qh.data() + at + h * D, D, rms_eps);
        rope_rows(a.q_rot.data() + at, a.qh.data() + at, table(j), D, n, n_rot, 2);
    });
    dt = seconds_since(t);
    prof[kProfBRope] += dt;
    prof[kProfRopeOut] += dt;

    // Keys and masks: the compressed rows for all rows first, then every
    // row on the pool. A slot that the batched route cannot serve sends all
    // rows one after another through the single-token route, which shares
    // the arena's scratch.
    compress_slots_batched_(il, ratio, B);
    if (!keys_masks_batched_(il, ratio, B))
        for (int j = 0; j < B; ++j) {
            MultiSlot& s = slots[size_t(a.row_slot[size_t(j)])];
            LayerCache& c = s.layers[size_t(il)];
            const int64_t N = c.n_rows;
            int32_t* pos = a.row_pos.data() + j * kSlabRows;
            for (int64_t k = 0; k < N; ++k) pos[k] = int32_t(s.pos - N + 1 + k);
            float *keys_used = nullptr, *mask_used = nullptr;
            build_kv_and_mask_inc_(il, ratio, c, pos, N, &keys_used, &mask_used, a.n_keys[size_t(j)],
                                   a.keys.data() + j * kRowKeys * D, a.masks.data() + j * kRowKeys);
        }
    dt = seconds_since(t);
    prof[kProfBKv] += dt;
    prof[kProfKvBuild] += dt;

    // Attention and the rotation of its output, per row and group of heads:
    // the keys are shared by the heads of a row.
    // The key-value rows' table serves the output when the rotation fits
    // both widths.
    const bool same_table = n_rot <= std::min(D, Dv);
    // Each item also places its heads where the grouped output reads them,
    // rather than the caller gathering every row's groups after the job.
    const int64_t G = std::max(o_groups, 1), Hg = H / G, Eg = Hg * Dv;
    float* staged = int64_t(a.gout_staged.size()) >= B * G * Eg ? a.gout_staged.data() : nullptr;
    on_pool(B * int(groups), [&](int item) {
        const int64_t j = item / groups, h = item % groups * g, n = std::min(g, H - h);
        const float* keys = a.keys.data() + j * kRowKeys * D;
        float* att = a.att.data() + j * H * Dv + h * Dv;
        float* att_rot = a.att_rot.data() + j * H * Dv + h * Dv;
        mha_with_sinks(a.q_rot.data() + j * H * D + h * Dv, keys, keys, a.masks.data() + j * kRowKeys, sinks + h, att,
                       Dv, n, 1, a.n_keys[size_t(j)], 1.0f / sqrtf(float(D)));
        if (same_table) {
            rope_rows(att_rot, att, table(j), Dv, n, n_rot, 2);
        } else {
            const int p = int(slots[size_t(a.row_slot[size_t(j)])].pos);
            rope_tail(att_rot, att, &p, Dv, n, 1, n_rot, 2, n_ctx_orig, rope_base, freq_scale, 1.0f, 1.0f,
                      yarn_beta_fast, yarn_beta_slow);
        }
        if (!staged) return;
        for (int64_t hh = h; hh < h + n && hh < G * Hg; ++hh)
            std::copy(att_rot + (hh - h) * Dv, att_rot + (hh - h + 1) * Dv,
                      staged + (hh / Hg * B + j) * Eg + hh % Hg * Dv);
    });
    dt = seconds_since(t);
    prof[kProfBMha] += dt;
    prof[kProfMha] += dt;

    grouped_out_batch_(il, a.att_rot.data(), a.f_attn.data(), B, staged);
    progressive_f32_cache_layer_(il);
    dt = seconds_since(t);
    prof[kProfBGout] += dt;
    prof[kProfGout] += dt;

    expand_rows_(a.f_attn.data(), a.streams_a.data(), a.streams_b.data(), B);
    mix_rows_(a.streams_b.data(), w.ffn_mix, a.xf.data(), B);
    prof[kProfBRes] += seconds_since(t);

    moe(il, batch_tokens, a.xf.data(), a.f_ffn.data(), B);
    prof[kProfMoe] += seconds_since(t);

    expand_rows_(a.f_ffn.data(), a.streams_b.data(), a.streams_a.data(), B);
    dt = seconds_since(t);
    prof[kProfBRes] += dt;
    prof[kProfRes] += dt;
}

void ZOV4Pass::append_row_(int il, int j, int ratio, const float* rope) {
    const int64_t E = n_embd, D = head_dim, Q = q_rank;
    DecodeArena& a = arena;
    MultiSlot& s = slots[size_t(a.row_slot[size_t(j)])];
    LayerCache& c = s.layers[size_t(il)];
    float* kv_rot = a.kv_rot.data() + j * D;
    rope_rows(kv_rot, a.kvn.data() + j * D, rope, D, 1, n_rot, 2);
    fp8_kv_quantize(kv_rot, D, n_rot, 1);
    int64_t r = c.n_rows;
    if (r >= kSlabRows) {
        std::memmove(c.x_rows.data(), c.x_rows.data() + E, sizeof(float) * size_t((kSlabRows - 1) * E));
        std::memmove(c.qa_rows.data(), c.qa_rows.data() + Q, sizeof(float) * size_t((kSlabRows - 1) * Q));
        std::memmove(c.kv_rows.data(), c.kv_rows.data() + D, sizeof(float) * size_t((kSlabRows - 1) * D));
        // Compressed rows are numbered by block from position 0: those of
        // blocks still wholly in the history keep their bits, and only the
        // rows whose window left it are dropped.
        const int64_t first_old = s.pos - kSlabRows;
        auto keep_rows = [&](int rr, int64_t C, std::vector<float>& rows, int64_t& n_done, int64_t& covered) {
            const CompressorBlocks was = compressor_window_blocks(first_old, kSlabRows, rr);
            const CompressorBlocks now = compressor_window_blocks(first_old + 1, kSlabRows, rr);
            const int64_t drop = now.first - was.first;
            const int64_t kept =
                rr < 1 ? 0 : std::clamp<int64_t>(std::min(n_done, was.end - was.first) - drop, 0, now.end - now.first);
            if (kept > 0 && drop > 0) std::memmove(rows.data(), rows.data() + drop * C, sizeof(float) * size_t(kept * C));
            n_done = kept;
            covered = rr < 1 ? 0 : (now.first + kept) * rr;
        };
        keep_rows(ratio, D, c.comp_kv, c.n_comp, c.comp_tokens);
        keep_rows(4, ix_dim, c.idx_keys, c.n_idx, c.idx_tokens);
        r = kSlabRows - 1;
    }
    std::memcpy(c.x_rows.data() + r * E, a.xn.data() + j * E, sizeof(float) * size_t(E));
    std::memcpy(c.qa_rows.data() + r * Q, a.qn.data() + j * Q, sizeof(float) * size_t(Q));
    std::memcpy(c.kv_rows.data() + r * D, kv_rot, sizeof(float) * size_t(D));
    c.n_rows = r + 1;
}

void ZOV4Pass::expand_rows_(const float* f, const float* streams_in, float* streams_out, int B) {
    const int64_t E = n_embd, S = n_hc, SE = S * E, W = S * (S + 2);
    DecodeArena& a = arena;
    on_pool(B, [&](int j) {
        const float* mix = a.hc_mix.data() + j * W;
        float* out = streams_out + j * SE;
        row_kernels().expand(f + j * E, streams_in + j * SE, mix + S, mix + 2 * S, out, E, S);
        scale_to_unit_rms(out, a.hc_norm.data() + j * SE, SE, rms_eps);
    });
}

void ZOV4Pass::mix_rows_(const float* streams, const BatchedMix& weights, float* normed, int B) {
    const int64_t E = n_embd, S = n_hc, SE = S * E, W = S * (S + 2);
    DecodeArena& a = arena;
    mm_multi(weights.fn, a.hc_norm.data(), a.hc_logits.data(), SE, W, B);
    on_pool(B, [&](int j) {
        float* mix = a.hc_mix.data() + j * W;
        hc_split_sinkhorn(a.hc_logits.data() + j * W, weights.scale.data(), weights.base.data(), mix, int(S), 20,
                          hc_eps, 1);
        float* x = a.x.data() + j * E;
        row_kernels().weighted_sum(streams + j * SE, mix, x, E, S);
        row_kernels().rms_norm_row(x, weights.norm.data(), normed + j * E, E, rms_eps);
    });
}

void ZOV4Pass::head_tokens_(int B, int* best) {
    const int64_t E = n_embd, S = n_hc, SE = S * E, V = n_vocab;
    DecodeArena& a = arena;
    const BatchedMix& mix = head_mix;
    mm_multi(mix.fn, a.hc_norm.data(), a.head_logits.data(), SE, S, B);
    on_pool(B, [&](int j) {
        float* hw = a.head_w.data() + j * S;
        for (int64_t k = 0; k < S; ++k)
            hw[k] = 1.0f / (1.0f + expf(-(mix.scale[0] * a.head_logits[size_t(j * S + k)]) - mix.base[size_t(k)])) +
                    hc_eps;
        float* head = a.head.data() + j * E;
        row_kernels().weighted_sum(a.streams_a.data() + j * SE, hw, head, E, S);
        row_kernels().rms_norm_row(head, mix.norm.data(), a.head_n.data() + j * E, E, rms_eps);
    });
    mm_multi(head_output, a.head_n.data(), a.logits.data(), E, V, B);
    sanitised_argmax_rows(a.logits.data(), V, B, best);
}

void ZOV4Pass::grouped_out_batch_(int layer, const float* in, float* out, int n, const float* staged) {
    if (n < 1) return;
    const int64_t G = std::max(o_groups, 1), Ro = o_rank, Eg = int64_t(n_head) / G * v_dim, E = n_embd;
    const int64_t in_width = int64_t(n_head) * v_dim;
    auto per_row = [&] {
        for (int j = 0; j < n; ++j) grouped_out_gpu(layer, in + j * in_width, out + j * E, 1);
    };
    DecodeArena& a = arena;
    // Before the first batched step has looked up its weights, or without
    // room in the arena, each row goes the one-token way.
    if (layer < 0 || size_t(layer) >= batched_weights.size() || !arena_ready ||
        int64_t(a.gout_mid.size()) < n * G * Ro || int64_t(a.gout_in.size()) < n * Eg) {
        per_row();
        return;
    }
    const GGUFTensor* wa = batched_weights[size_t(layer)].out_a;
    const GGUFTensor* wb = batched_weights[size_t(layer)].out_b;
    auto copy_of = [&](const GGUFTensor* W) -> const float* {
        auto it = f32_dense.find(W->data);
        return it == f32_dense.end() ? nullptr : it->second.f32;
    };
    const GgmlBlock block = ggml_block(wa->type);
    const uint64_t slice_bytes = block.elements ? uint64_t(Ro * Eg) / block.elements * block.bytes : 0;
    const float* a_copy = copy_of(wa);
    // Each group's inputs side by side, so that all the group products and
    // then the second matrix are one pass each over their weights.
    thread_local std::vector<float> gathered;
    if (!staged) {
        gathered.resize(size_t(G * n * Eg));
        for (int64_t g = 0; g < G; ++g)
            for (int j = 0; j < n; ++j)
                std::copy(in + j * in_width + g * Eg, in + j * in_width + (g + 1) * Eg,
                          gathered.data() + (g * n + j) * Eg);
        staged = gathered.data();
    }
    std::vector<RowProduct> groups(static_cast<size_t>(G));
    for (int64_t g = 0; g < G; ++g) {
        const float* group_in = staged + g * n * Eg;
        groups[size_t(g)] = a_copy != nullptr
                                ? RowProduct{0, reinterpret_cast<const uint8_t*>(a_copy + g * Ro * Eg), int32_t(Ro),
                                             int32_t(Eg), group_in, a.gout_mid.data() + g * Ro, G * Ro}
                                : RowProduct{wa->type, wa->data + g * slice_bytes, int32_t(Ro), int32_t(Eg), group_in,
                                             a.gout_mid.data() + g * Ro, G * Ro};
    }
    if (!row_products(groups.data(), int(G), n)) {
        per_row();
        return;
    }
    const float* b_copy = copy_of(wb);
    const RowProduct second = b_copy != nullptr
                                  ? RowProduct{0, reinterpret_cast<const uint8_t*>(b_copy), int32_t(E), int32_t(G * Ro),
                                               a.gout_mid.data(), out, 0}
                                  : RowProduct{wb->type, wb->data, int32_t(E), int32_t(G * Ro), a.gout_mid.data(), out, 0};
    if (!row_product(second, n)) {
        per_row();
        return;
    }
    mm_count += uint64_t(G + 1);
}

} // namespace vm::zov4
