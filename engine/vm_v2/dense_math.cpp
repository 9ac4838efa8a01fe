#include "vm_v2/dense_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vivirov::dense {

void attention(const float* q, const float* k_rows, const float* v_rows, int32_t T, int32_t n_head,
               int32_t n_head_kv, int32_t head_dim, float* out) {
    attention_heads(q, k_rows, v_rows, T, n_head, n_head_kv, head_dim, out, 0, n_head);
}

namespace {

// Eight floats as one value: one AVX register, or two SSE ones.
typedef float Lanes __attribute__((vector_size(32)));
typedef uint32_t LanesU __attribute__((vector_size(32)));
// Sixteen floats: one AVX-512 register.
typedef float Lanes16 __attribute__((vector_size(64)));

// The steps of exp_float for one float or eight: 2^n·p(r), n = x/ln 2
// rounded to an integer, r = x − n·ln 2 in two parts (the first exact), p a
// degree-6 polynomial, 2^n added to p's exponent. Every step is one IEEE
// operation (the engine never contracts), so a lane gives the bits of the
// single float. For −86 ≤ x ≤ the largest finite case only: there p·2^n is
// a normal float.
template <class F, class U>
__attribute__((always_inline)) inline void exp_steps(const F& x, F& p) {
    constexpr float kRound = 12582912.0f; // 1.5·2^23: adding it rounds to an integer
    const F t = x * 1.44269504088896341f + kRound;
    const F n = t - kRound;
    F r = x - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    p = r * 1.9875691500e-4f + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;
    U pb, tb;
    std::memcpy(&pb, &p, sizeof p);
    std::memcpy(&tb, &t, sizeof t);
    pb += (tb - 0x4B400000u) << 23; // t's low bits hold n
    std::memcpy(&p, &pb, sizeof p);
}

// Above kExpTop (the last float under ln FLT_MAX) e^x overflows; below
// kExpZero it is taken as zero (it is under 5e-38 there, nothing next to the
// ones it is added to or divides).
constexpr float kExpTop = 88.72283172607421875f, kExpZero = -86.0f;

// Eight exponentials, lane by lane exp_float (through references: a
// 32-byte vector is not passed in registers without AVX).
__attribute__((always_inline)) inline void exp_lanes(const Lanes& x, Lanes& e) {
    Lanes y;
    exp_steps<Lanes, LanesU>(x, y);
    const Lanes inf = Lanes{} + INFINITY, zero = Lanes{};
    const Lanes low = x == x ? zero : x; // NaN passes through
    e = x > kExpTop ? inf : x >= kExpZero ? y : low;
}

__attribute__((always_inline)) inline float exp_one(float x) {
    if (x > kExpTop) return INFINITY;
    if (!(x >= kExpZero)) return x == x ? 0.0f : x;
    float y;
    exp_steps<float, uint32_t>(x, y);
    return y;
}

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

// Per 128-bit half: [a0 + a1, a2 + a3, b0 + b1, b2 + b3] (through a reference,
// as exp_lanes).
__attribute__((always_inline)) inline void pair_sums(const Lanes& a, const Lanes& b, Lanes& out) {
    out = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14) +
          __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

// w[k] = (q·key[k]) × inv for eight keys, each dot summed exactly as dot()
// sums it (n a multiple of 8): the eight keys' lane sums reduced together,
// ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)) for each, in lane k,
// instead of one key's eight lanes at a time.
__attribute__((always_inline)) inline void scores8(const float* q, const float* const* key, int32_t n, float inv,
                                                   float* w) {
    Lanes s[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) s[k] = Lanes{0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t i = 0; i < n; i += 8) {
        DENSE_LANES(x, q + i);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            DENSE_LANES(y, key[k] + i);
            s[k] += x * y;
        }
    }
    Lanes p[4], g0, g1;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) pair_sums(s[2 * k], s[2 * k + 1], p[k]);
    pair_sums(p[0], p[1], g0);
    pair_sums(p[2], p[3], g1);
    const Lanes r = (__builtin_shufflevector(g0, g1, 0, 1, 2, 3, 8, 9, 10, 11) +
                     __builtin_shufflevector(g0, g1, 4, 5, 6, 7, 12, 13, 14, 15)) *
                    inv;
    std::memcpy(w, &r, sizeof r);
}

// Outputs [0, C × lanes of V) of add_weighted_rows, the sums held in
// registers over every t of the span (through memory, each step of t would
// wait for the last one's store).
template <class V, int C, class Rows>
__attribute__((always_inline)) inline void weighted_lanes(const float* p, const Rows& rows, size_t at, int32_t t0,
                                                          int32_t t1, float* o) {
    V sum[C];
    std::memcpy(sum, o, sizeof sum);
    for (int32_t t = t0; t < t1; ++t) {
        const float* vt = rows.value(t) + at;
#pragma GCC unroll 8
        for (int c = 0; c < C; ++c) {
            V row;
            std::memcpy(&row, vt + c * int(sizeof(V) / sizeof(float)), sizeof row);
            sum[c] += p[t] * row;
        }
    }
    std::memcpy(o, sum, sizeof sum);
}

// o[i] += p[t] × value_t[at + i] for t in [t0, t1), in order of t; 64
// outputs at a time in vectors V, then eight. Every output is summed alone,
// so the vectors' width changes no bit. Spans laid end to end from zeroed
// outputs give each sum from zero in order of t, as one span over all of
// them does.
template <class V, class Rows>
__attribute__((always_inline)) inline void add_weighted_rows(const float* p, const Rows& rows, size_t at, int32_t t0,
                                                             int32_t t1, int32_t n, float* o) {
    constexpr int kPer = int(64 / (sizeof(V) / sizeof(float)));
    int32_t i = 0;
    for (; i + 64 <= n; i += 64) weighted_lanes<V, kPer>(p, rows, at + size_t(i), t0, t1, o + i);
    for (; i + 8 <= n; i += 8) weighted_lanes<Lanes, 1>(p, rows, at + size_t(i), t0, t1, o + i);
    for (; i < n; ++i)
        for (int32_t t = t0; t < t1; ++t) o[i] += p[t] * rows.value(t)[at + size_t(i)];
}

// Key and value rows laid out at a stride, or wherever a table keeps them.
struct Strided {
    const float* k;
    const float* v;
    size_t stride;
    const float* key(int32_t t) const { return k + size_t(t) * stride; }
    const float* value(int32_t t) const { return v + size_t(t) * stride; }
};
struct Placed {
    const float* const* rows;
    size_t value_offset;
    const float* key(int32_t t) const { return rows[t]; }
    const float* value(int32_t t) const { return rows[t] + value_offset; }
};

// The largest of w[0, T) that is a number (−∞ if none): per lane, then over
// the lanes. Equal to a one-at-a-time pass but perhaps for the sign of a
// zero, which no difference from it can tell apart.
__attribute__((always_inline)) inline float largest(const float* w, int32_t T) {
    float mx = -INFINITY;
    int32_t t = 0;
    if (T >= 8) {
        Lanes m = {-INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY};
        for (; t + 8 <= T; t += 8) {
            DENSE_LANES(d, w + t);
            const LanesU above = (LanesU)(d > m); // all ones where d > m (never for a NaN)
            m = (Lanes)(((LanesU)d & above) | ((LanesU)m & ~above));
        }
        for (int j = 0; j < 8; ++j)
            if (m[j] > mx) mx = m[j];
    }
    for (; t < T; ++t)
        if (w[t] > mx) mx = w[t];
    return mx;
}

// Positions taken at a time by the query heads that share a key/value head:
// the block's keys and values stay in the nearest cache while every one of
// those heads passes over them.
constexpr int32_t kKeyBlock = 32;

template <class V, class Rows>
__attribute__((always_inline)) inline void heads(const float* q, const Rows& rows, int32_t T, int32_t n_head,
                                                int32_t n_head_kv, int32_t head_dim, float* out, int32_t h0,
                                                int32_t h1) {
    const int32_t group = n_head_kv > 0 ? n_head / n_head_kv : 1;
    const size_t hd = size_t(head_dim);
    const size_t positions = size_t(T > 0 ? T : 0);
    const float inv = 1.0f / std::sqrt(float(head_dim));
    // The weights of the heads in hand and whether each has any, kept per
    // thread: a decode step calls this for every layer.
    thread_local std::vector<float> weights;
    thread_local std::vector<uint8_t> live;
    for (int32_t h = h0; h < h1;) {
        // Heads [h, end) share key/value head g.
        const int32_t g = group > 0 ? h / group : 0;
        const int32_t end = group > 0 ? std::min(h1, (g + 1) * group) : h1;
        const size_t n = size_t(end - h);
        if (weights.size() < n * positions) weights.resize(n * positions);
        if (live.size() < n) live.resize(n);
        const size_t at = size_t(g) * hd; // the head's part of a row
        for (int32_t t0 = 0; t0 < T; t0 += kKeyBlock) {
            const int32_t t1 = std::min(T, t0 + kKeyBlock);
            for (size_t j = 0; j < n; ++j) {
                const float* qh = q + (size_t(h) + j) * hd;
                float* w = weights.data() + j * positions;
                int32_t t = t0;
                if (head_dim % 8 == 0)
                    for (; t + 8 <= t1; t += 8) {
                        const float* key[8];
#pragma GCC unroll 8
                        for (int k = 0; k < 8; ++k) key[k] = rows.key(t + k) + at;
                        scores8(qh, key, head_dim, inv, w + t);
                    }
                for (; t < t1; ++t) w[t] = dot(qh, rows.key(t) + at, head_dim) * inv;
            }
        }
        for (size_t j = 0; j < n; ++j) {
            float* w = weights.data() + j * positions;
            float* oh = out + (size_t(h) + j) * hd;
            std::memset(oh, 0, sizeof(float) * hd);
            const float mx = largest(w, T);
            // The exponentials summed in eight lanes, then the rest one by
            // one: no chain of T dependent additions.
            Lanes lane_sums = {0, 0, 0, 0, 0, 0, 0, 0};
            int32_t t = 0;
            for (; t + 8 <= T; t += 8) {
                DENSE_LANES(d, w + t);
                Lanes e;
                exp_lanes(d - mx, e);
                lane_sums += e;
                std::memcpy(w + t, &e, sizeof e);
            }
            float sum = ((lane_sums[0] + lane_sums[1]) + (lane_sums[2] + lane_sums[3])) +
                        ((lane_sums[4] + lane_sums[5]) + (lane_sums[6] + lane_sums[7]));
            for (; t < T; ++t) sum += (w[t] = exp_one(w[t] - mx));
            live[j] = sum > 0.0f;
            if (!live[j]) continue; // its output stays zero
            // Lane by lane the same division as one at a time.
            for (t = 0; t + 8 <= T; t += 8) {
                DENSE_LANES(p, w + t);
                p /= sum;
                std::memcpy(w + t, &p, sizeof p);
            }
            for (; t < T; ++t) w[t] /= sum;
        }
        for (int32_t t0 = 0; t0 < T; t0 += kKeyBlock) {
            const int32_t t1 = std::min(T, t0 + kKeyBlock);
            for (size_t j = 0; j < n; ++j)
                if (live[j])
                    add_weighted_rows<V>(weights.data() + j * positions, rows, at, t0, t1, head_dim,
                                         out + (size_t(h) + j) * hd);
        }
        h = end;
    }
}

// The same arithmetic eight lanes wide on machines with AVX2: without fused
// multiply-adds (the engine never contracts), every lane does the same
// operations as in the portable build.
template <class Rows>
__attribute__((target("avx2"))) void heads_avx2(const float* q, const Rows& rows, int32_t T, int32_t n_head,
                                                int32_t n_head_kv, int32_t head_dim, float* out, int32_t h0,
                                                int32_t h1) {
    heads<Lanes>(q, rows, T, n_head, n_head_kv, head_dim, out, h0, h1);
}

// With AVX-512 the weighted values sixteen lanes wide, each lane the same
// operations again.
template <class Rows>
__attribute__((target("avx512f,avx512vl,avx2"))) void heads_avx512(const float* q, const Rows& rows, int32_t T,
                                                                  int32_t n_head, int32_t n_head_kv, int32_t head_dim,
                                                                  float* out, int32_t h0, int32_t h1) {
    heads<Lanes16>(q, rows, T, n_head, n_head_kv, head_dim, out, h0, h1);
}

template <class Rows>
void any_heads(const float* q, const Rows& rows, int32_t T, int32_t n_head, int32_t n_head_kv, int32_t head_dim,
               float* out, int32_t h0, int32_t h1) {
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx512) return heads_avx512(q, rows, T, n_head, n_head_kv, head_dim, out, h0, h1);
    if (avx2) return heads_avx2(q, rows, T, n_head, n_head_kv, head_dim, out, h0, h1);
    heads<Lanes>(q, rows, T, n_head, n_head_kv, head_dim, out, h0, h1);
}

} // namespace

void attention_heads(const float* q, const float* k_rows, const float* v_rows, int32_t T, int32_t n_head,
                     int32_t n_head_kv, int32_t head_dim, float* out, int32_t h0, int32_t h1) {
    const Strided rows{k_rows, v_rows, size_t(n_head_kv) * size_t(head_dim)};
    any_heads(q, rows, T, n_head, n_head_kv, head_dim, out, h0, h1);
}

void attention_heads_at(const float* q, const float* const* rows, size_t value_offset, int32_t T, int32_t n_head,
                        int32_t n_head_kv, int32_t head_dim, float* out, int32_t h0, int32_t h1) {
    any_heads(q, Placed{rows, value_offset}, T, n_head, n_head_kv, head_dim, out, h0, h1);
}

namespace {

__attribute__((always_inline)) inline void swiglu_lanes(const float* gate, const float* up, int32_t n, float* act) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        DENSE_LANES(g, gate + i);
        DENSE_LANES(u, up + i);
        Lanes e;
        exp_lanes(-g, e);
        const Lanes y = g / (1.0f + e) * u;
        std::memcpy(act + i, &y, sizeof y);
    }
    for (; i < n; ++i) act[i] = gate[i] / (1.0f + exp_one(-gate[i])) * up[i];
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

float exp_float(float x) { return exp_one(x); }

void add(float* y, const float* x, size_t n) {
    typedef float Quad __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Quad a, b;
        std::memcpy(&a, y + i, sizeof a);
        std::memcpy(&b, x + i, sizeof b);
        a += b;
        std::memcpy(y + i, &a, sizeof a);
    }
    for (; i < n; ++i) y[i] += x[i];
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

uint64_t argmax_key(const float* v, int32_t a, int32_t b) {
    int32_t first = a; // argmax keeps a NaN in first place; the range's answer is past it
    while (first < b && v[first] != v[first]) ++first;
    if (first >= b) return 0;
    const int32_t i = first + argmax(v + first, b - first);
    uint32_t u;
    const float x = v[i] == 0.0f ? 0.0f : v[i];
    std::memcpy(&u, &x, sizeof u);
    const uint32_t ordered = u & 0x80000000u ? ~u : u | 0x80000000u; // never 0 for a number
    return uint64_t(ordered) << 32 | uint32_t(~uint32_t(i));
}

int32_t argmax_of_keys(const float* v, int32_t n, uint64_t largest) {
    // A scan keeps its first value when that is NaN: nothing compares above it.
    if (n < 2 || v[0] != v[0] || largest == 0) return 0;
    return int32_t(~uint32_t(largest));
}

} // namespace vivirov::dense
