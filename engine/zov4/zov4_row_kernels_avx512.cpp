// The AVX-512 build of the row kernels, chosen at run time: sixteen features
// per step, with the portable build's per-element operations and order. A
// zmm accumulator of the RMS sum holds two of the AVX2 build's eight-lane
// ones side by side, and is split before they are added, so the sum keeps
// their order. Stream counts other than four go to the AVX2 build.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx2,fma")
// GCC 12's AVX-512 headers start their results from a self-initialised
// register, which -Wall reports once inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "zov4/zov4_row_kernels.h"

namespace vm::zov4 {

namespace {

// The lanes of the sixteen values from i that lie below n.
__mmask16 lanes_from(int64_t i, int64_t n) { return n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1u); }

// y[i] = value(i, m) for the sixteen values from i, m their lanes below n.
template <class Value>
void write_row(float* y, int64_t n, Value value) {
    int64_t i = 0;
    if (n >= kStreamedRow) {
        // Streaming stores take whole 64-byte lines: the values before the
        // first line boundary are stored as usual.
        const int64_t head = int64_t((64 - (reinterpret_cast<uintptr_t>(y) & 63)) & 63) / int64_t(sizeof(float));
        if (head > 0) {
            const __mmask16 m = lanes_from(0, head);
            _mm512_mask_storeu_ps(y, m, value(0, m));
        }
        for (i = head; i + 16 <= n; i += 16) _mm512_stream_ps(y + i, value(i, __mmask16(0xFFFF)));
        if (i < n) {
            const __mmask16 m = lanes_from(i, n);
            _mm512_mask_storeu_ps(y + i, m, value(i, m));
        }
        _mm_sfence(); // ordered before the hand-off that lets others read y
        return;
    }
    for (; i < n; i += 16) {
        const __mmask16 m = lanes_from(i, n);
        _mm512_mask_storeu_ps(y + i, m, value(i, m));
    }
}

void rms_norm_row(const float* x, const float* w, float* y, int64_t n, float eps) {
    __m512 a[4];
    for (auto& r : a) r = _mm512_setzero_ps();
    const int64_t body = n / kNormLanes * kNormLanes;
    for (int64_t i = 0; i < body; i += kNormLanes)
        for (int c = 0; c < 4; ++c) {
            const __m512 v = _mm512_loadu_ps(x + i + 16 * c);
            a[c] = _mm512_fmadd_ps(v, v, a[c]);
        }
    __m256 pair[4];
    for (int c = 0; c < 4; ++c)
        pair[c] = _mm256_add_ps(_mm512_castps512_ps256(a[c]), _mm512_extractf32x8_ps(a[c], 1));
    const __m256 eight = _mm256_add_ps(_mm256_add_ps(pair[0], pair[1]), _mm256_add_ps(pair[2], pair[3]));
    float l[8];
    _mm256_storeu_ps(l, eight);
    const float scale = rms_scale_from_lanes(l, x, body, n, eps);
    const __m512 sc = _mm512_set1_ps(scale);
    write_row(y, n, [&](int64_t i, __mmask16 m) {
        return _mm512_mul_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(m, x + i), sc), _mm512_maskz_loadu_ps(m, w + i));
    });
}

constexpr int kStreams = 4;

void weighted_sum(const float* x, const float* w, float* y, int64_t E, int64_t S) {
    if (S != kStreams) return avx2_row_kernels()->weighted_sum(x, w, y, E, S);
    __m512 wk[kStreams];
    for (int k = 0; k < kStreams; ++k) wk[k] = _mm512_set1_ps(w[k]);
    for (int64_t i = 0; i < E; i += 16) {
        const __mmask16 m = lanes_from(i, E);
        __m512 acc = _mm512_setzero_ps();
        for (int k = 0; k < kStreams; ++k) acc = _mm512_fmadd_ps(wk[k], _mm512_maskz_loadu_ps(m, x + k * E + i), acc);
        _mm512_mask_storeu_ps(y + i, m, acc);
    }
}

// Each new stream in turn, sixteen features per step, with its column of
// the mixing matrix in registers: one output row written at a time keeps the
// stores in order, which matters when other cores still hold its lines.
void expand(const float* f, const float* x_old, const float* post, const float* comb, float* out, int64_t E,
            int64_t S) {
    if (S != kStreams) return avx2_row_kernels()->expand(f, x_old, post, comb, out, E, S);
    for (int j = 0; j < kStreams; ++j) {
        const __m512 pj = _mm512_set1_ps(post[j]);
        __m512 ck[kStreams];
        for (int k = 0; k < kStreams; ++k) ck[k] = _mm512_set1_ps(comb[k * kStreams + j]);
        float* o = out + j * E;
        for (int64_t i = 0; i < E; i += 16) {
            const __mmask16 m = lanes_from(i, E);
            __m512 acc = _mm512_mul_ps(pj, _mm512_maskz_loadu_ps(m, f + i));
            for (int k = 0; k < kStreams; ++k)
                acc = _mm512_fmadd_ps(ck[k], _mm512_maskz_loadu_ps(m, x_old + k * E + i), acc);
            _mm512_mask_storeu_ps(o + i, m, acc);
        }
    }
}

void scale_row(const float* x, float scale, float* y, int64_t n) {
    const __m512 sc = _mm512_set1_ps(scale);
    write_row(y, n, [&](int64_t i, __mmask16 m) { return _mm512_mul_ps(_mm512_maskz_loadu_ps(m, x + i), sc); });
}

const RowKernels kAvx512{rms_norm_row, weighted_sum, expand, scale_row};

// Each square is exact in double, so a fused multiply-add rounds only the sum.
double square_sum(const float* v, int64_t n) {
    __m512d a[8];
    for (auto& r : a) r = _mm512_setzero_pd();
    int64_t i = 0;
    for (; i + 64 <= n; i += 64)
        for (int c = 0; c < 8; ++c) {
            const __m512d d = _mm512_cvtps_pd(_mm256_loadu_ps(v + i + 8 * c));
            a[c] = _mm512_fmadd_pd(d, d, a[c]);
        }
    const __m512d sum = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(a[0], a[1]), _mm512_add_pd(a[2], a[3])),
                                      _mm512_add_pd(_mm512_add_pd(a[4], a[5]), _mm512_add_pd(a[6], a[7])));
    double s = _mm512_reduce_add_pd(sum);
    for (; i < n; ++i) s += double(v[i]) * double(v[i]);
    return s;
}

bool cpu_has_avx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vl");
    return has;
}

} // namespace

SquareSum avx512_square_sum() { return cpu_has_avx512() && avx2_square_sum() ? square_sum : nullptr; }

const RowKernels* avx512_row_kernels() { return cpu_has_avx512() && avx2_row_kernels() ? &kAvx512 : nullptr; }

} // namespace vm::zov4

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
#else
#include "zov4/zov4_row_kernels.h"

namespace vm::zov4 {

SquareSum avx512_square_sum() { return nullptr; }

const RowKernels* avx512_row_kernels() { return nullptr; }

} // namespace vm::zov4
#endif
