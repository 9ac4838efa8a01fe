// The 512-bit tiles of rows_x_avx512.h, compiled for AVX-512 F/BW/VL/VBMI
// only inside this file.
#include "rows_x_avx512.h"

#include <type_traits>
#include <vector>

#include "kernel_ops.h"

#if defined(__x86_64__)
#include "avx512_target_begin.inc"

#include "block_codes_avx512.h"

namespace vm {

namespace {

// Quarter r of the result: weight row r against activation rows 0-3 of the
// four accumulators a (quarter r of a[i] holding that pair's four lanes),
// each reduced as (l0 + l1) + (l2 + l3): six shuffles and three adds for
// sixteen pairs.
inline __m512 reduce4(const __m512* a) {
    const __m512 p01 = _mm512_add_ps(_mm512_shuffle_ps(a[0], a[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm512_shuffle_ps(a[0], a[1], _MM_SHUFFLE(3, 1, 3, 1)));
    const __m512 p23 = _mm512_add_ps(_mm512_shuffle_ps(a[2], a[3], _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm512_shuffle_ps(a[2], a[3], _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm512_add_ps(_mm512_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)),
                         _mm512_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Quarter r, lane i of total[j] is weight row r against activation row
// 4j + i: to Y[(4j + i)·ldy + r] for the activation rows below m.
template <int J>
inline void store_tile(const __m512* total, int32_t m, float* Y, size_t ldy) {
    alignas(64) float t[16];
    for (int j = 0; j < J; ++j) {
        _mm512_store_ps(t, total[j]);
        for (int i = 0; i < 4 && 4 * j + i < m; ++i)
            for (int r = 0; r < 4; ++r) Y[size_t(4 * j + i) * ldy + size_t(r)] = t[4 * r + i];
    }
}

// Activation row 4j + i's four values from element e on (e a multiple of
// four), in every quarter: Xp holds the rows four by four (see kernel_ops.h).
inline __m512 x_step(const float* Xp, int32_t k, int j, int i, int32_t e) {
    return _mm512_broadcast_f32x4(_mm_loadu_ps(Xp + size_t(j) * 4 * size_t(k) + 4 * size_t(e) + 4 * i));
}

// Four rows of a 32-value encoding against G activation rows (G a multiple
// of four, packed at Xp), m of them stored. `next` (null at the end) are the rows of the
// following tile, asked for ahead while this one ends. For the _1
// encodings, sums[b·ms + g] is Σx of block b of activation row g.
template <class Codes, int G>
void quad_x(const uint8_t* const* r, const uint8_t* const* next, int32_t nb, const float* Xp, int32_t k,
            const float* sums, int32_t ms, int32_t m, float* Y, size_t ldy, const StepIndices& si, __m512i offsets) {
    constexpr int32_t bytes = Codes::bytes;
    constexpr int J = G / 4;
    const __m512 unbias = _mm512_set1_ps(8388736.0f); // 2^23 + 128
    const __m512i offsets_m = _mm512_add_epi32(offsets, _mm512_set1_epi32(2));
    __m512 total[J];
#pragma GCC unroll 4
    for (int j = 0; j < J; ++j) total[j] = _mm512_setzero_ps();
    constexpr int32_t ahead = (kAheadBytes + bytes - 1) / bytes;
    for (int32_t b = 0; b < nb; ++b) {
        if (b + ahead < nb) prefetch(r, size_t(b + ahead) * bytes, bytes);
        else if (next && b + ahead - nb < nb) prefetch(next, size_t(b + ahead - nb) * bytes, bytes);
        __m512i t0, t1;
        Codes::tables(r, size_t(b) * bytes, t0, t1);
        __m512 acc[G];
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) acc[g] = _mm512_setzero_ps();
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            const __m512i lanes = _mm512_mask2_permutex2var_epi8(t0, si.idx[s], 0x1111111111111111ull, t1);
            const __m512 q = _mm512_sub_ps(_mm512_castsi512_ps(lanes), unbias);
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g) acc[g] = _mm512_fmadd_ps(x_step(Xp, k, g / 4, g % 4, 32 * b + 4 * s), q, acc[g]);
        }
        // Block order, as the single-row kernels add them.
        const __m512 d = _mm512_permutexvar_ps(scale_index(0), scales(r[0], offsets, b, bytes, 0xF));
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) total[j] = _mm512_fmadd_ps(d, reduce4(acc + 4 * j), total[j]);
        if constexpr (Codes::offset) {
            const __m512 m = _mm512_permutexvar_ps(scale_index(0), scales(r[0], offsets_m, b, bytes, 0xF));
            const float* sb = sums + size_t(b) * size_t(ms);
#pragma GCC unroll 4
            for (int j = 0; j < J; ++j)
                total[j] = _mm512_fmadd_ps(m, _mm512_broadcast_f32x4(_mm_loadu_ps(sb + 4 * j)), total[j]);
        }
    }
    store_tile<J>(total, m, Y, ldy);
}

// Four F32 rows against G activation rows: one lane chain per pair over the
// whole row, as f32_row_dot (k a multiple of 4). Sixteen values of each row
// are loaded at a time and turned into four steps of all four rows by 128-bit
// shuffles.
template <int G>
void f32_quad_x(const float* const* r, int32_t k, const float* Xp, int32_t m, float* Y, size_t ldy) {
    __m512 acc[G];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) acc[g] = _mm512_setzero_ps();
    auto steps = [&](const __m512* v, int n, int32_t at) {
#pragma GCC unroll 4
        for (int s = 0; s < n; ++s)
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g) acc[g] = _mm512_fmadd_ps(v[s], x_step(Xp, k, g / 4, g % 4, at + 4 * s), acc[g]);
    };
    int32_t i = 0;
    for (; i + 16 <= k; i += 16) {
        const __m512 a0 = _mm512_loadu_ps(r[0] + i), a1 = _mm512_loadu_ps(r[1] + i);
        const __m512 a2 = _mm512_loadu_ps(r[2] + i), a3 = _mm512_loadu_ps(r[3] + i);
        const __m512 t0 = _mm512_shuffle_f32x4(a0, a1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m512 t1 = _mm512_shuffle_f32x4(a0, a1, _MM_SHUFFLE(3, 2, 3, 2));
        const __m512 t2 = _mm512_shuffle_f32x4(a2, a3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m512 t3 = _mm512_shuffle_f32x4(a2, a3, _MM_SHUFFLE(3, 2, 3, 2));
        const __m512 v[4] = {_mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(2, 0, 2, 0)),
                             _mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(3, 1, 3, 1)),
                             _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(2, 0, 2, 0)),
                             _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(3, 1, 3, 1))};
        steps(v, 4, i);
    }
    for (; i < k; i += 4) {
        __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(r[0] + i));
        v = _mm512_insertf32x4(v, _mm_loadu_ps(r[1] + i), 1);
        v = _mm512_insertf32x4(v, _mm_loadu_ps(r[2] + i), 2);
        v = _mm512_insertf32x4(v, _mm_loadu_ps(r[3] + i), 3);
        steps(&v, 1, i);
    }
    __m512 total[G / 4];
#pragma GCC unroll 4
    for (int j = 0; j < G / 4; ++j) total[j] = reduce4(acc + 4 * j);
    store_tile<G / 4>(total, m, Y, ldy);
}

// Activation rows [0, m4) (m4 a multiple of four) against rows [0, 4·quads),
// sixteen, eight or four activation rows per tile; `tile(G, quad, g)` runs one.
template <class Tile>
void tiles(int32_t quads, int32_t m4, Tile tile) {
    int32_t g = 0;
    // Each group of activation rows passes over all the weight rows, so its
    // rows stay in the nearer caches while the weights come from further.
    for (; g + 16 <= m4; g += 16)
        for (int32_t i = 0; i < quads; ++i) tile(std::integral_constant<int, 16>{}, i, g);
    for (; g + 8 <= m4; g += 8)
        for (int32_t i = 0; i < quads; ++i) tile(std::integral_constant<int, 8>{}, i, g);
    for (; g + 4 <= m4; g += 4)
        for (int32_t i = 0; i < quads; ++i) tile(std::integral_constant<int, 4>{}, i, g);
}

template <class Codes>
void codes_x(const uint8_t* W, uint64_t row_bytes, int32_t quads, const float* Xp, int32_t m, int32_t k, float* Y,
             size_t ldy) {
    const int32_t m4 = (m + 3) / 4 * 4;
    const StepIndices& si = Codes::indices();
    const int32_t rb = int32_t(row_bytes), nb = k / 32;
    const __m512i offsets = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3 * rb, 2 * rb, rb, 0);
    // Σx of every block of every activation row, reduced as the products
    // are, for the _1 encodings' offsets.
    std::vector<float> sums;
    if (Codes::offset) {
        sums.resize(size_t(nb) * size_t(m4));
        for (int32_t g = 0; g < m4; ++g)
            for (int32_t b = 0; b < nb; ++b) {
                __m128 a = _mm_setzero_ps();
                for (int i = 0; i < 32; i += 4)
                    a = _mm_add_ps(a, _mm_loadu_ps(Xp + size_t(g / 4) * 4 * size_t(k) + 4 * size_t(32 * b + i) + 4 * (g % 4)));
                alignas(16) float l[4];
                _mm_store_ps(l, a);
                sums[size_t(b) * size_t(m4) + size_t(g)] = (l[0] + l[1]) + (l[2] + l[3]);
            }
    }
    tiles(quads, m4, [&](auto G, int32_t i, int32_t g) {
        const uint8_t* r[4];
        const uint8_t* n[4];
        for (int j = 0; j < 4; ++j) {
            r[j] = W + uint64_t(4 * i + j) * row_bytes;
            n[j] = r[j] + 4 * row_bytes;
        }
        quad_x<Codes, decltype(G)::value>(r, i + 1 < quads ? n : nullptr, nb, Xp + size_t(g) * size_t(k), k,
                                          sums.data() + g, m4, m - g, Y + size_t(g) * ldy + size_t(4 * i), ldy, si,
                                          offsets);
    });
}

void f32_x(const uint8_t* W, uint64_t row_bytes, int32_t quads, const float* Xp, int32_t m, int32_t k, float* Y,
           size_t ldy) {
    tiles(quads, (m + 3) / 4 * 4, [&](auto G, int32_t i, int32_t g) {
        const float* r[4];
        for (int j = 0; j < 4; ++j) r[j] = reinterpret_cast<const float*>(W + uint64_t(4 * i + j) * row_bytes);
        f32_quad_x<decltype(G)::value>(r, k, Xp + size_t(g) * size_t(k), m - g, Y + size_t(g) * ldy + size_t(4 * i),
                                       ldy);
    });
}

} // namespace

void rows_x_avx512(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* Xp, int32_t m,
                   int32_t k, float* Y, size_t ldy) {
    const int32_t quads = rows / 4;
    switch (quads > 0 ? type : ~0u) {
    case 0: f32_x(W, row_bytes, quads, Xp, m, k, Y, ldy); break;
    case 2: codes_x<SmallCodes<2>>(W, row_bytes, quads, Xp, m, k, Y, ldy); break;
    case 3: codes_x<SmallCodes<3>>(W, row_bytes, quads, Xp, m, k, Y, ldy); break;
    case 6: codes_x<SmallCodes<6>>(W, row_bytes, quads, Xp, m, k, Y, ldy); break;
    case 7: codes_x<SmallCodes<7>>(W, row_bytes, quads, Xp, m, k, Y, ldy); break;
    case 8: codes_x<Q8Codes>(W, row_bytes, quads, Xp, m, k, Y, ldy); break;
    default: break;
    }
    // The last weight rows (up to three) by the other build's tiles, which
    // give the same bits.
    if (4 * quads < rows)
        avx2_kernel_ops()->rows_x(type, W + uint64_t(4 * quads) * row_bytes, row_bytes, rows - 4 * quads, Xp, m, k,
                                  Y + 4 * quads, ldy);
}

} // namespace vm

#include "avx512_target_end.inc"

#endif
