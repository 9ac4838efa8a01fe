#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "vm_cabi_v2/kernels/kernel_ops.h"
#include "zov4/zov4_attention.h"
#include "zov4/zov4_pass.h"

namespace vm::zov4 {

void indexer_scores_prefill(const float* x, const float* qlat, const float* keys, const float* wq_b,
                            const float* w_proj, const int* positions, const float* visible, float* scores,
                            int64_t E, int64_t Q, int64_t Hi, int64_t Di, int64_t n, int64_t nb, int32_t rot,
                            int32_t mode, int32_t orig_ctx, float base, float freq_scale, float ext_factor,
                            float attn_factor, float beta_fast, float beta_slow) {
    if (n < 1 || nb < 1) return;
    if (Hi < 1 || Di < 1) {
        for (int64_t i = 0; i < n * nb; ++i) scores[i] = 0.0f + visible[i];
        return;
    }
    const auto dot = vm::kernel_ops().f32_row_dot;
    const int64_t width = Hi * Di;
    std::vector<float> q(n * width), q_rot(n * width), w(Hi);
    for (int64_t t = 0; t < n; ++t)
        for (int64_t o = 0; o < width; ++o) q[t * width + o] = dot(wq_b + o * Q, qlat + t * Q, int32_t(Q));
    rope_tail(q_rot.data(), q.data(), positions, Di, Hi, n, rot, mode, orig_ctx, base, freq_scale, ext_factor,
              attn_factor, beta_fast, beta_slow);

    const float w_scale = 1.0f / sqrtf(float(Hi) * float(Di));
    for (int64_t t = 0; t < n; ++t) {
        for (int64_t h = 0; h < Hi; ++h) w[h] = dot(w_proj + h * E, x + t * E, int32_t(E)) * w_scale;
        const float* qt = q_rot.data() + t * width;
        for (int64_t b = 0; b < nb; ++b) {
            float acc = 0.0f;
            for (int64_t h = 0; h < Hi; ++h)
                acc = std::fma(std::max(dot(qt + h * Di, keys + b * Di, int32_t(Di)), 0.0f), w[h], acc);
            scores[t * nb + b] = acc + visible[t * nb + b];
        }
    }
}

void ZOV4Pass::topk_keep_mask_(int64_t n, int k, const float* scores, char* keep, int* order) {
    if (n < 1) return;
    if (k >= n) {
        std::fill(keep, keep + n, char(1));
        return;
    }
    std::fill(keep, keep + n, char(0));
    if (k <= 0) return;
    // A NaN score ranks last, so the comparisons stay a strict weak order.
    auto key = [scores](int64_t i) {
        const float s = scores[i];
        return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s;
    };
    // The k-th highest score by a selection in linear time (a sort of the
    // blocks was a visible share of each decoded token), then every block
    // above it and, of those equal to it, the lowest indices: the same
    // blocks the prefill's ranking keeps.
    for (int64_t i = 0; i < n; ++i) order[i] = int(i);
    std::nth_element(order, order + (k - 1), order + n, [&](int a, int b) { return key(a) > key(b); });
    const float kth = key(order[k - 1]);
    int64_t above = 0;
    for (int64_t i = 0; i < n; ++i) above += key(i) > kth ? 1 : 0;
    int64_t equal_left = k - above;
    for (int64_t i = 0; i < n; ++i) {
        const float s = key(i);
        if (s > kth || (s == kth && equal_left-- > 0)) keep[i] = 1;
    }
}

} // namespace vm::zov4
