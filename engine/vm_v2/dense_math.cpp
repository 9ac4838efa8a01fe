#include "vm_v2/dense_math.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vivirov::dense {

void attention(const float* q, const float* k_rows, const float* v_rows, int32_t T, int32_t n_head,
               int32_t n_head_kv, int32_t head_dim, float* out) {
    attention_heads(q, k_rows, v_rows, T, n_head, n_head_kv, head_dim, out, 0, n_head);
}

namespace {

// std::exp of a float, but past the ends of its range the value it returns
// there (infinity above, zero below) without going through its error path,
// which costs many times the exponential itself.
inline float exp_in_range(float x) {
    if (x > 88.75f) return INFINITY; // above 0x1.62e42ep6 the float overflows
    if (x < -104.0f) return 0.0f;    // below -0x1.9fe368p6 it underflows to zero
    return std::exp(x);
}

// Eight floats as one value: one AVX register, or two SSE ones.
typedef float Lanes __attribute__((vector_size(32)));

// Loads through a copy: the rows carry no alignment.
#define DENSE_LANES(name, from) \
    Lanes name;                 \
    std::memcpy(&name, from, sizeof name)

// q·k over n values in eight partial sums: independent chains instead of one
// long one (the order differs from a plain loop only by rounding).
__attribute__((always_inline)) inline float dot(const float* a, const float* b, int32_t n) {
    Lanes s = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        DENSE_LANES(x, a + i);
        DENSE_LANES(y, b + i);
        s += x * y;
    }
    float t = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    for (; i < n; ++i) t += a[i] * b[i];
    return t;
}

// Outputs [0, 8C) of weighted_rows, the sums held in registers over every t
// (through memory, each step of t would wait for the last one's store).
template <int C>
__attribute__((always_inline)) inline void weighted_lanes(const float* p, const float* v, size_t stride, int32_t T,
                                                          float* o) {
    Lanes sum[C];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) sum[c] = Lanes{0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t t = 0; t < T; ++t) {
        const float* vt = v + size_t(t) * stride;
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c) {
            DENSE_LANES(row, vt + 8 * c);
            sum[c] += p[t] * row;
        }
    }
    std::memcpy(o, sum, sizeof sum);
}

// o[i] = Σ_t p[t] × v[t × stride + i], each sum from zero in order of t;
// eight outputs at a time.
__attribute__((always_inline)) inline void weighted_rows(const float* p, const float* v, size_t stride, int32_t T,
                                                         int32_t n, float* o) {
    int32_t i = 0;
    for (; i + 64 <= n; i += 64) weighted_lanes<8>(p, v + i, stride, T, o + i);
    for (; i + 8 <= n; i += 8) weighted_lanes<1>(p, v + i, stride, T, o + i);
    for (; i < n; ++i) {
        o[i] = 0.0f;
        for (int32_t t = 0; t < T; ++t) o[i] += p[t] * v[size_t(t) * stride + size_t(i)];
    }
}

__attribute__((always_inline)) inline void heads(const float* q, const float* k_rows, const float* v_rows, int32_t T,
                                                int32_t n_head, int32_t n_head_kv, int32_t head_dim, float* out,
                                                int32_t h0, int32_t h1) {
    const int32_t group = n_head_kv > 0 ? n_head / n_head_kv : 1;
    const size_t kv_dim = size_t(n_head_kv) * size_t(head_dim);
    const float inv = 1.0f / std::sqrt(float(head_dim));
    // The weights of one head, kept per thread: a decode step calls this for
    // every layer.
    thread_local std::vector<float> w;
    if (w.size() < size_t(T > 0 ? T : 0)) w.resize(size_t(T));
    for (int32_t h = h0; h < h1; ++h) {
        const int32_t g = group > 0 ? h / group : 0;
        const float* qh = q + size_t(h) * size_t(head_dim);
        float* oh = out + size_t(h) * size_t(head_dim);
        float mx = -INFINITY;
        for (int32_t t = 0; t < T; ++t) {
            const float* kt = k_rows + size_t(t) * kv_dim + size_t(g) * size_t(head_dim);
            w[size_t(t)] = dot(qh, kt, head_dim) * inv;
            if (w[size_t(t)] > mx) mx = w[size_t(t)];
        }
        float sum = 0.0f;
        for (int32_t t = 0; t < T; ++t) sum += (w[size_t(t)] = exp_in_range(w[size_t(t)] - mx));
        if (!(sum > 0.0f)) {
            std::memset(oh, 0, sizeof(float) * size_t(head_dim));
            continue;
        }
        for (int32_t t = 0; t < T; ++t) w[size_t(t)] /= sum;
        weighted_rows(w.data(), v_rows + size_t(g) * size_t(head_dim), kv_dim, T, head_dim, oh);
    }
}

// The same arithmetic eight lanes wide on machines with AVX2: without fused
// multiply-adds (the engine never contracts), every lane does the same
// operations as in the portable build.
__attribute__((target("avx2"))) void heads_avx2(const float* q, const float* k_rows, const float* v_rows, int32_t T,
                                                int32_t n_head, int32_t n_head_kv, int32_t head_dim, float* out,
                                                int32_t h0, int32_t h1) {
    heads(q, k_rows, v_rows, T, n_head, n_head_kv, head_dim, out, h0, h1);
}

} // namespace

void attention_heads(const float* q, const float* k_rows, const float* v_rows, int32_t T, int32_t n_head,
                     int32_t n_head_kv, int32_t head_dim, float* out, int32_t h0, int32_t h1) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return heads_avx2(q, k_rows, v_rows, T, n_head, n_head_kv, head_dim, out, h0, h1);
    heads(q, k_rows, v_rows, T, n_head, n_head_kv, head_dim, out, h0, h1);
}

namespace {

__attribute__((always_inline)) inline void swiglu_lanes(const float* gate, const float* up, int32_t n, float* act) {
    // The exponentials first, then the rest eight values at a time.
    constexpr int32_t kRun = 256;
    float e[kRun];
    for (int32_t a = 0; a < n; a += kRun) {
        const int32_t m = n - a < kRun ? n - a : kRun;
        for (int32_t i = 0; i < m; ++i) e[i] = exp_in_range(-gate[a + i]);
        int32_t i = 0;
        for (; i + 8 <= m; i += 8) {
            DENSE_LANES(g, gate + a + i);
            DENSE_LANES(x, e + i);
            DENSE_LANES(u, up + a + i);
            const Lanes y = g / (1.0f + x) * u;
            std::memcpy(act + a + i, &y, sizeof y);
        }
        for (; i < m; ++i) act[a + i] = gate[a + i] / (1.0f + e[i]) * up[a + i];
    }
}

// The same operations eight lanes wide on machines with AVX2.
__attribute__((target("avx2"))) void swiglu_avx2(const float* gate, const float* up, int32_t n, float* act) {
    swiglu_lanes(gate, up, n, act);
}

} // namespace

void swiglu(const float* gate, const float* up, int32_t n, float* act) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return swiglu_avx2(gate, up, n, act);
    swiglu_lanes(gate, up, n, act);
}

int32_t argmax(const float* v, int32_t n) {
    if (n < 2) return 0;
    // Blocks whose largest value (NaNs never are) does not beat the best so
    // far cannot move it: only the others are scanned one value at a time,
    // which picks exactly what a scan of every value picks.
    constexpr int32_t kBlock = 16;
    int32_t best = 0, i = 1;
    for (; i + kBlock <= n; i += kBlock) {
        float top[kBlock];
        for (int32_t j = 0; j < kBlock; ++j) top[j] = -INFINITY;
        for (int32_t j = 0; j < kBlock; ++j) top[j] = v[i + j] > top[j] ? v[i + j] : top[j];
        float m = -INFINITY;
        for (int32_t j = 0; j < kBlock; ++j) m = top[j] > m ? top[j] : m;
        if (!(m > v[best])) continue;
        for (int32_t j = i; j < i + kBlock; ++j)
            if (v[j] > v[best]) best = j;
    }
    for (; i < n; ++i)
        if (v[i] > v[best]) best = i;
    return best;
}

} // namespace vivirov::dense
