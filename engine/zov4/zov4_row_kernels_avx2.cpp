// The AVX2/FMA build of the row kernels: eight features per step, with the
// portable build's per-element operations and order.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "vm_cabi_v2/kernels/kernel_ops.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif
#include "zov4/zov4_hyper_connections.h"
#include "zov4/zov4_row_kernels.h"

namespace vm::zov4 {

namespace {

// y[i] = value(i) for eight values at a time, the last n mod 8 (and, for
// streaming stores, those before the first 32-byte boundary) by one(i).
template <class Value, class One>
void write_row(float* y, int64_t n, Value value, One one) {
    int64_t i = 0;
    if (n >= kStreamedRow) {
        // Scalar stores up to the first 32-byte boundary, which _mm256_stream_ps needs. For
        // example, y at an address 8 past a boundary gives 24 bytes, so six floats go one at a
        // time.
        for (; i < n && (reinterpret_cast<uintptr_t>(y + i) & 31) != 0; ++i) y[i] = one(i);
        for (; i + 8 <= n; i += 8) _mm256_stream_ps(y + i, value(i));
        for (; i < n; ++i) y[i] = one(i);
        _mm_sfence(); // ordered before the hand-off that lets others read y
        return;
    }
    // Rows below kStreamedRow use unaligned ordinary stores, so y needs no alignment here.
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, value(i));
    for (; i < n; ++i) y[i] = one(i);
}

void rms_norm_row(const float* x, const float* w, float* y, int64_t n, float eps) {
    __m256 a[8];
    for (auto& r : a) r = _mm256_setzero_ps();
    // body is n rounded down to a multiple of 64. For n = 200, body is 192, and elements 192 to
    // 199 are left to rms_scale_from_lanes.
    const int64_t body = n / kNormLanes * kNormLanes;
    for (int64_t i = 0; i < body; i += kNormLanes)
        for (int m = 0; m < 8; ++m) {
            const __m256 v = _mm256_loadu_ps(x + i + 8 * m);
            a[m] = _mm256_fmadd_ps(v, v, a[m]);
        }
    // Adds lanes j + 8m over m in the documented tree, leaving the eight sums l[0..7].
    const __m256 eight = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a[0], a[1]), _mm256_add_ps(a[2], a[3])),
                                       _mm256_add_ps(_mm256_add_ps(a[4], a[5]), _mm256_add_ps(a[6], a[7])));
    float l[8];
    _mm256_storeu_ps(l, eight);
    // The tail squares, the division by n and the square root all happen in the shared helper, so
    // every build rounds them alike.
    const float scale = rms_scale_from_lanes(l, x, body, n, eps);
    const __m256 sc = _mm256_set1_ps(scale);
    write_row(
        y, n, [&](int64_t i) { return _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(x + i), sc), _mm256_loadu_ps(w + i)); },
        [&](int64_t i) { return (x[i] * scale) * w[i]; });
}

// kS > 0 fixes the stream count at compile time, so that the weights stay in
// registers; 0 takes it from S.
template <int kS>
void weighted_sum_of(const float* x, const float* w, float* y, int64_t E, int64_t S) {
    // A nonzero template count replaces the runtime S, so the loops below have constant bounds.
    if (kS > 0) S = kS;
    __m256 wk[kMaxStreams];
    for (int64_t k = 0; k < S; ++k) wk[k] = _mm256_set1_ps(w[k]);
    int64_t i = 0;
    for (; i + 8 <= E; i += 8) {
        __m256 acc = _mm256_setzero_ps();
        // x holds S rows of E features. The fma chain starts at zero and runs over k in ascending
        // order, per element.
        for (int64_t k = 0; k < S; ++k) acc = _mm256_fmadd_ps(wk[k], _mm256_loadu_ps(x + k * E + i), acc);
        _mm256_storeu_ps(y + i, acc);
    }
    // The last E mod 8 features use std::fma, so they round exactly as the vector lanes do.
    for (; i < E; ++i) {
        float acc = 0.0f;
        for (int64_t k = 0; k < S; ++k) acc = std::fma(w[k], x[k * E + i], acc);
        y[i] = acc;
    }
}

void weighted_sum(const float* x, const float* w, float* y, int64_t E, int64_t S) {
    if (S == 4) return weighted_sum_of<4>(x, w, y, E, S);
    // wk holds at most kMaxStreams broadcasts. Larger stream counts therefore go to the portable
    // kernel.
    if (S <= kMaxStreams) return weighted_sum_of<0>(x, w, y, E, S);
    portable_row_kernels().weighted_sum(x, w, y, E, S);
}

template <int kS>
void expand_of(const float* f, const float* x_old, const float* post, const float* comb, float* out, int64_t E,
               int64_t S) {
    if (kS > 0) S = kS;
    for (int64_t j = 0; j < S; ++j) {
        const __m256 pj = _mm256_set1_ps(post[j]);
        __m256 ck[kMaxStreams];
        // comb is S × S with row k and column j, so this broadcasts column j for output stream j.
        for (int64_t k = 0; k < S; ++k) ck[k] = _mm256_set1_ps(comb[k * S + j]);
        float* o = out + j * E;
        int64_t i = 0;
        for (; i + 8 <= E; i += 8) {
            // The post·f product is rounded on its own before the first fma, as the header
            // requires.
            __m256 acc = _mm256_mul_ps(pj, _mm256_loadu_ps(f + i));
            for (int64_t k = 0; k < S; ++k) acc = _mm256_fmadd_ps(ck[k], _mm256_loadu_ps(x_old + k * E + i), acc);
            _mm256_storeu_ps(o + i, acc);
        }
        for (; i < E; ++i) {
            float acc = post[j] * f[i];
            for (int64_t k = 0; k < S; ++k) acc = std::fma(comb[k * S + j], x_old[k * E + i], acc);
            o[i] = acc;
        }
    }
}

void expand(const float* f, const float* x_old, const float* post, const float* comb, float* out, int64_t E,
            int64_t S) {
    if (S == 4) return expand_of<4>(f, x_old, post, comb, out, E, S);
    if (S <= kMaxStreams) return expand_of<0>(f, x_old, post, comb, out, E, S);
    portable_row_kernels().expand(f, x_old, post, comb, out, E, S);
}

void scale_row(const float* x, float scale, float* y, int64_t n) {
    const __m256 sc = _mm256_set1_ps(scale);
    write_row(
        y, n, [&](int64_t i) { return _mm256_mul_ps(_mm256_loadu_ps(x + i), sc); }, [&](int64_t i) { return x[i] * scale; });
}

// The order must follow RowKernels' fields: norm, weighted sum, expand, scale.
const RowKernels kAvx2{rms_norm_row, weighted_sum, expand, scale_row};

// Each square is exact in double, so a fused multiply-add rounds only the sum.
double square_sum(const float* v, int64_t n) {
    // Four accumulators each hold four doubles; a0 takes elements 16i to 16i + 3, and so on.
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 lo = _mm256_loadu_ps(v + i), hi = _mm256_loadu_ps(v + i + 8);
        const __m256d d0 = _mm256_cvtps_pd(_mm256_castps256_ps128(lo)), d1 = _mm256_cvtps_pd(_mm256_extractf128_ps(lo, 1));
        const __m256d d2 = _mm256_cvtps_pd(_mm256_castps256_ps128(hi)), d3 = _mm256_cvtps_pd(_mm256_extractf128_ps(hi, 1));
        a0 = _mm256_fmadd_pd(d0, d0, a0);
        a1 = _mm256_fmadd_pd(d1, d1, a1);
        a2 = _mm256_fmadd_pd(d2, d2, a2);
        a3 = _mm256_fmadd_pd(d3, d3, a3);
    }
    alignas(32) double l[4];
    _mm256_store_pd(l, _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)));
    // The lanes are reduced in a tree, and then the tail of n mod 16 squares is added in element
    // order.
    double s = (l[0] + l[1]) + (l[2] + l[3]);
    for (; i < n; ++i) s += double(v[i]) * double(v[i]);
    return s;
}

} // namespace

// Null when vm::avx2_kernel_ops reports no AVX2 build.
SquareSum avx2_square_sum() { return vm::avx2_kernel_ops() ? square_sum : nullptr; }

const RowKernels* avx2_row_kernels() { return vm::avx2_kernel_ops() ? &kAvx2 : nullptr; }

} // namespace vm::zov4

#if defined(__clang__)
#pragma clang attribute pop
#endif
