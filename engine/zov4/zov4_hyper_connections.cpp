/*
 * Mixes each position's S residual streams, each E wide, into one E-wide row. hc_pre scales the
 * streams to unit RMS, projects them to S·(S+2) logits and splits those per position into S pre
 * weights, S post weights and an S×S comb matrix made nearly doubly stochastic by Sinkhorn passes.
 * The pre weights collapse the streams into x, while post and comb go back to the caller in HCMix.
 * hc_head collapses the streams the same way, with sigmoid weights alone. Scratch lives in
 * thread-local vectors that only grow.
 */
#include "zov4/zov4_hyper_connections.h"

#include <cmath>
#include <limits>
#include <vector>

#include "vm_cabi_v2/kernels/dequant.h"
#include "zov4/zov4_pass.h"
#include "zov4/zov4_tensor_util.h"
#include "zov4/zov4_row_kernels.h"

namespace vm::zov4 {

namespace {

// Divides column k of the row-major S×S matrix by eps plus its sum, so each column then sums to
// just under 1.
void column_pass(float* m, int S, float eps) {
    for (int k = 0; k < S; ++k) {
        float t = 0.0f;
        for (int r = 0; r < S; ++r) t += m[r * S + k];
        const float inv = 1.0f / (eps + t);
        for (int r = 0; r < S; ++r) m[r * S + k] *= inv;
    }
}

// The same normalisation along rows.
void row_pass(float* m, int S, float eps) {
    for (int r = 0; r < S; ++r) {
        float t = 0.0f;
        for (int k = 0; k < S; ++k) t += m[r * S + k];
        const float inv = 1.0f / (eps + t);
        for (int k = 0; k < S; ++k) m[r * S + k] *= inv;
    }
}

// Each position's S·E stream values scaled to unit RMS (no weight), the sum
// of squares in double precision.
void normalise_streams(const float* streams, float* z, int64_t SE, int64_t n, float eps) {
    for (int64_t t = 0; t < n; ++t) {
        const float* v = streams + t * SE;
        row_kernels().scale_row(v, 1.0f / sqrtf(eps + mean_square_in_order(v, SE)), z + t * SE, SE);
    }
}

} // namespace

void hc_split_sinkhorn(const float* logits, const float* scale, const float* base, float* out, int S, int iters,
                       float eps, int64_t n) {
    // m and c are stack arrays of kMaxStreams, so an S outside 1..kMaxStreams returns at once and
    // leaves out untouched.
    if (S < 1 || S > kMaxStreams) return;
    const int width = S * (S + 2);
    float m[kMaxStreams * kMaxStreams];
    for (int64_t t = 0; t < n; ++t) {
        const float* L = logits + t * width;
        float* o = out + t * width;
        // Pre weight: sigmoid of fma(logit, scale[0], base) plus eps. A logit of 0 with base 0
        // gives 0.5 + eps.
        for (int i = 0; i < S; ++i) o[i] = 1.0f / (std::exp(-std::fma(L[i], scale[0], base[i])) + 1.0f) + eps;
        for (int i = 0; i < S; ++i)
            o[S + i] = 2.0f / (1.0f + std::exp(-std::fma(L[S + i], scale[1], base[S + i])));
        for (int r = 0; r < S; ++r) {
            float c[kMaxStreams];
            // Subtracting the row's maximum keeps every exp at or below 1, so a large logit cannot
            // overflow. eps is added after the softmax, so no entry starts at zero.
            float top = -std::numeric_limits<float>::infinity();
            for (int k = 0; k < S; ++k) {
                const int at = 2 * S + r * S + k;
                c[k] = std::fma(L[at], scale[2], base[at]);
                if (c[k] > top) top = c[k];
            }
            float sum = 0.0f;
            for (int k = 0; k < S; ++k) {
                c[k] = std::exp(c[k] - top);
                sum += c[k];
            }
            const float inv = 1.0f / sum;
            for (int k = 0; k < S; ++k) m[r * S + k] = std::fma(c[k], inv, eps);
        }
        // One column pass, then iters−1 row-and-column rounds: 2·iters−1 passes that end on
        // columns. With iters 20 that is 39 passes, and an iters of 1 or less gives the column
        // pass alone.
        column_pass(m, S, eps);
        for (int it = 1; it < iters; ++it) {
            row_pass(m, S, eps);
            column_pass(m, S, eps);
        }
        for (int i = 0; i < S * S; ++i) o[2 * S + i] = m[i];
    }
}

void hc_weighted_sum(const float* x, const float* w, float* y, int64_t E, int64_t S, int64_t n) {
    const RowKernels& k = row_kernels();
    for (int64_t t = 0; t < n; ++t) k.weighted_sum(x + t * S * E, w + t * S, y + t * E, E, S);
}

void hc_expand(const float* f, const float* x_old, const float* post, const float* comb, float* out, int64_t E,
               int64_t S, int64_t n) {
    const RowKernels& k = row_kernels();
    for (int64_t t = 0; t < n; ++t)
        k.expand(f + t * E, x_old + t * S * E, post + t * S, comb + t * S * S, out + t * S * E, E, S);
}

namespace {

// Scratch kept between calls, grown to `count` floats: the decode makes two
// mixes per layer and token.
float* scratch(std::vector<float>& v, int64_t count) {
    // The vector never shrinks. A returned pointer stays valid until the same vector grows again
    // on this thread.
    if (v.size() < size_t(count)) v.resize(size_t(count));
    return v.data();
}

} // namespace

ZOV4Pass::HCMix ZOV4Pass::hc_pre(const float* streams, const GGUFTensor* fn, const GGUFTensor* scale,
                                       const GGUFTensor* base, float* x, int64_t n) {
    // With S = 4, width is 4·6 = 24 logits per position.
    const int64_t S = n_hc, E = n_embd, SE = S * E, width = S * (S + 2);
    thread_local std::vector<float> z_buf, logits_buf, split_buf, pre_buf, scale_buf, base_buf;
    float* z = scratch(z_buf, n * SE);
    normalise_streams(streams, z, SE, n, rms_eps);
    float* logits = scratch(logits_buf, n * width);
    mm_multi(fn, z, logits, SE, width, n);
    float* split = scratch(split_buf, n * width);
    // scale holds three values, one each for the pre, post and comb groups. base holds one value
    // per logit.
    hc_split_sinkhorn(logits, floats_of(scale, 3, scale_buf), floats_of(base, width, base_buf), split, int(S), 20,
                      hc_eps, n);

    HCMix mix;
    mix.post.resize(size_t(n * S));
    mix.comb.resize(size_t(n * S * S));
    // pre lives in scratch because only this call reads it. post and comb are copied into the
    // returned HCMix, because the next call on this thread overwrites the scratch.
    float* pre = scratch(pre_buf, n * S);
    for (int64_t t = 0; t < n; ++t) {
        const float* o = split + t * width;
        std::copy(o, o + S, pre + t * S);
        std::copy(o + S, o + 2 * S, mix.post.begin() + t * S);
        std::copy(o + 2 * S, o + width, mix.comb.begin() + t * S * S);
    }
    hc_weighted_sum(streams, pre, x, E, S, n);
    return mix;
}

void ZOV4Pass::hc_head(const float* streams, float* y, int64_t n) {
    const int64_t S = n_hc, E = n_embd, SE = S * E;
    thread_local std::vector<float> z_buf, logits_buf, w_buf, scale_buf, base_buf;
    float* z = scratch(z_buf, n * SE);
    normalise_streams(streams, z, SE, n, rms_eps);
    float* logits = scratch(logits_buf, n * S);
    // The head projects to only S logits, and one scalar scale serves all of them.
    mm_multi(global_tensor("output_hc_fn.weight"), z, logits, SE, S, n);
    const float s = floats_of(global_tensor("output_hc_scale.weight"), 1, scale_buf)[0];
    const float* b = floats_of(global_tensor("output_hc_base.weight"), S, base_buf);
    float* w = scratch(w_buf, n * S);
    for (int64_t t = 0; t < n; ++t)
        for (int64_t i = 0; i < S; ++i)
            w[t * S + i] = hc_eps + 1.0f / (1.0f + std::exp(-std::fma(logits[t * S + i], s, b[i])));
    hc_weighted_sum(streams, w, y, E, S, n);
}

} // namespace vm::zov4
