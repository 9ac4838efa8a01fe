#include "common/norm_rotary.h"

#include <cmath>
#include <cstring>

namespace vm {

void rms_norm_double_sum(const float* x, const float* w, int32_t n, float eps, float* y) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += double(x[i]) * double(x[i]);
    const float r = float(1.0 / std::sqrt(s / double(n) + double(eps)));
    for (int32_t i = 0; i < n; ++i) y[i] = (x[i] * r) * w[i];
}

void rms_norm_single_sum(const float* x, const float* w, int32_t n, float eps, float* y) {
    if (!w) {
        if (y != x) std::memcpy(y, x, sizeof(float) * size_t(n));
        return;
    }
    // Eight running sums, square i into sum i % 8 in index order, then added
    // pairwise: one chain of n dependent additions made the norm of 896
    // values take 0.9-1.1 us, against 0.21-0.23 us now. Sums 0-3 and 4-7 are
    // two 128-bit vectors, kept in registers by any x86 build (one 256-bit
    // vector without AVX went through memory at each step).
    typedef float Quad __attribute__((vector_size(16)));
    Quad low = {0, 0, 0, 0}, high = low;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Quad a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, x + i + 4, sizeof b);
        low += a * a;
        high += b * b;
    }
    float tail[8] = {};
    for (int32_t j = 0; i + j < n; ++j) tail[j] = x[i + j] * x[i + j];
    Quad t;
    std::memcpy(&t, tail, sizeof t);
    low += t;
    std::memcpy(&t, tail + 4, sizeof t);
    high += t;
    const float ss = ((low[0] + low[1]) + (low[2] + low[3])) + ((high[0] + high[1]) + (high[2] + high[3]));
    const float scale = 1.0f / std::sqrt(ss / float(n) + eps);
    for (i = 0; i + 4 <= n; i += 4) {
        Quad v, g;
        std::memcpy(&v, x + i, sizeof v);
        std::memcpy(&g, w + i, sizeof g);
        v = v * scale * g;
        std::memcpy(y + i, &v, sizeof v);
    }
    for (; i < n; ++i) y[i] = x[i] * scale * w[i];
}

void rope_angles(int32_t head_dim, int32_t pos, float base, RopeAngles& out) {
    const int32_t half = head_dim >= 2 ? head_dim / 2 : 0;
    out.cos.resize(size_t(half));
    out.sin.resize(size_t(half));
    for (int32_t i = 0; i < half; ++i) {
        const float freq = std::pow(base, -2.0f * float(i) / float(head_dim));
        const float angle = float(pos) * freq;
        out.cos[size_t(i)] = std::cos(angle);
        out.sin[size_t(i)] = std::sin(angle);
    }
}

namespace {

template <typename Turn>
void rotate_heads(float* h, int32_t heads, int32_t head_dim, const RopeAngles& angles, Turn turn) {
    if (head_dim < 2 || heads < 1) return;
    const int32_t half = head_dim / 2;
    for (int32_t hd = 0; hd < heads; ++hd) {
        float* v = h + size_t(hd) * size_t(head_dim);
        for (int32_t i = 0; i < half; ++i) turn(v[i], v[i + half], angles.cos[size_t(i)], angles.sin[size_t(i)]);
    }
}

} // namespace

void rope_fused(float* h, int32_t heads, int32_t head_dim, const RopeAngles& angles) {
    rotate_heads(h, heads, head_dim, angles, [](float& a, float& b, float c, float s) {
        const float x0 = a, x1 = b;
        a = std::fma(c, x0, -(s * x1));
        b = std::fma(c, x1, s * x0);
    });
}

void rope_rounded(float* h, int32_t heads, int32_t head_dim, const RopeAngles& angles) {
    if (head_dim < 2 || heads < 1) return;
    // Four pairs at a time: lane by lane the same two rounded products and
    // sum as one pair alone. The compiler leaves the plain loop scalar, since
    // the angles might alias the heads, and a decode step turns every query
    // and key head of every layer.
    typedef float Quad __attribute__((vector_size(16)));
    const int32_t half = head_dim / 2;
    const float* cs = angles.cos.data();
    const float* sn = angles.sin.data();
    for (int32_t hd = 0; hd < heads; ++hd) {
        float* v = h + size_t(hd) * size_t(head_dim);
        int32_t i = 0;
        for (; i + 4 <= half; i += 4) {
            Quad x0, x1, c, s;
            std::memcpy(&x0, v + i, sizeof x0);
            std::memcpy(&x1, v + i + half, sizeof x1);
            std::memcpy(&c, cs + i, sizeof c);
            std::memcpy(&s, sn + i, sizeof s);
            const Quad a = x0 * c - x1 * s, b = x0 * s + x1 * c;
            std::memcpy(v + i, &a, sizeof a);
            std::memcpy(v + i + half, &b, sizeof b);
        }
        for (; i < half; ++i) {
            const float x0 = v[i], x1 = v[i + half];
            v[i] = x0 * cs[i] - x1 * sn[i];
            v[i + half] = x0 * sn[i] + x1 * cs[i];
        }
    }
}

} // namespace vm
