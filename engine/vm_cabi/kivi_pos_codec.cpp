/*
 * Compresses one row of d floats into 2-bit codes with a per-row scale and zero, and keeps its n
 * largest-magnitude entries exactly as f16 values beside their positions. quant writes these three
 * parts and decode_row reads the same layout back: it fills the row from the codes, then
 * overwrites the kept positions. params_from_env chooses how many entries to keep and how long the
 * full-precision window is, using the head size, the context size and two environment overrides.
 */
#include "kivi_pos_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/engine_env.h"
#include "half.h"

namespace kivi {

// The caller provides (d+3)/4 code bytes and room for min(n, d) positions and values; the heap
// never holds more than d entries.
void PosCodec::quant(const float* x, int d, int n, uint8_t* codes, float& scale, float& zero,
                     uint16_t* positions, uint16_t* values) {
    std::vector<uint8_t> outlier(size_t(std::max(d, 0)), 0);
    if (n >= 1 && d >= 1) {
        // Min-heap on magnitude of the kept set; a later position must be
        // strictly larger to displace its smallest member.
        std::vector<std::pair<float, int>> set;
        set.reserve(size_t(n));
        // With this comparator the heap's front holds the smallest kept magnitude. Among equal
        // magnitudes, the earliest positions stay.
        auto greater = [](const std::pair<float, int>& a, const std::pair<float, int>& b) { return a.first > b.first; };
        for (int i = 0; i < d; ++i) {
            float m = std::fabs(x[i]);
            if (int(set.size()) < n) {
                set.emplace_back(m, i);
                std::push_heap(set.begin(), set.end(), greater);
            } else if (m > set.front().first) {
                std::pop_heap(set.begin(), set.end(), greater);
                set.back() = {m, i};
                std::push_heap(set.begin(), set.end(), greater);
            }
        }
        std::vector<int> chosen;
        for (const auto& e : set) chosen.push_back(e.second);
        // Heap order is arbitrary, so positions are sorted and stored in ascending order.
        std::sort(chosen.begin(), chosen.end());
        for (size_t j = 0; j < chosen.size(); ++j) {
            positions[j] = uint16_t(chosen[j]);
            values[j] = vm::float_to_half(x[chosen[j]]);
            outlier[size_t(chosen[j])] = 1;
        }
    }

    // The range covers only entries that were not kept exactly, so one large entry cannot stretch
    // the step for all the others.
    float lo = 1e30f, hi = -1e30f;
    bool any = false;
    for (int i = 0; i < d; ++i) {
        if (outlier[size_t(i)]) continue;
        any = true;
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    // When every entry is kept (n >= d), the range falls back to zero, so scale is 1 and zero is
    // 0.
    if (!any) lo = hi = 0.0f;
    zero = lo;
    // There are four levels, 0 to 3. For example, if the rest span -1 to 2, then zero is -1 and
    // scale is 1, and x = 0.4 rounds to code 1, which decodes to 0.
    scale = hi - lo > 0.0f ? (hi - lo) / 3.0f : 1.0f;

    // Codes are OR-ed in, so each byte must start at zero. A byte holds four codes.
    std::memset(codes, 0, size_t((std::max(d, 0) + 3) / 4));
    for (int i = 0; i < d; ++i) {
        // Kept entries get a clamped code too; decode_row overwrites them afterwards.
        float q = std::round((x[i] - zero) / scale);
        if (!(q >= 0.0f)) q = 0.0f; // NaN reads as 0
        if (q > 3.0f) q = 3.0f;
        // Element i sits at bits 2*(i%4) of byte i/4. For example, i = 5 lands in bits 2–3 of byte
        // 1.
        codes[i / 4] |= uint8_t(unsigned(q) << (2 * (i % 4)));
    }
}

void decode_row(const uint8_t* codes, float scale, float zero, const uint16_t* positions,
                const uint16_t* values, int d, int n, float* out) {
    for (int i = 0; i < d; ++i) {
        unsigned code = (codes[i / 4] >> (2 * (i % 4))) & 3u;
        // Each value is rebuilt as zero + scale·code.
        out[i] = std::fma(scale, float(code), zero);
    }
    // Runs after the codes so the exact f16 values win at their positions.
    for (int j = 0; j < n; ++j) out[positions[j]] = vm::half_to_float(values[j]);
}

// frac defaults to 0.08 and is replaced only by a parsed value in (0, 1]. n_outliers is the
// truncated product, so 0.08 × 128 gives 10.
Params params_from_env(int head_dim, int n_ctx, int ctx) {
    double frac = 0.08;
    if (const auto s = vm::env_value("KIVI_FRAC")) {
        char* end = nullptr;
        double v = std::strtod(s->c_str(), &end);
        if (end != s->c_str() && v > 0.0 && v <= 1.0) frac = v;
    }
    Params p;
    p.n_outliers = int(frac * double(head_dim));
    p.window = 128;
    // atoi reads non-numeric text as 0, which turns the window off.
    if (const auto s = vm::env_value("KIVI_WINDOW")) p.window = std::atoi(s->c_str());
    // The window ends up in [0, min(n_ctx, ctx)].
    if (p.window < 0) p.window = 0;
    p.window = std::min(p.window, n_ctx);
    p.window = std::min(p.window, ctx);
    return p;
}

} // namespace kivi
