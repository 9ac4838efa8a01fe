// The 512-bit tiles of rows_x_avx512.h.
#include "rows_x_avx512.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kernel_ops.h"

#if defined(__x86_64__)
#include "ask_lines.h"
#include "avx512_target_begin.inc"

namespace vm {

namespace {

// Quarter i of the result: weight rows 0-3 of the four accumulators a (a[r]
// holding row r's lanes against activation row i in quarter i) against
// activation row i, each pair's lanes reduced as (l0 + l1) + (l2 + l3): six
// shuffles and three adds for sixteen pairs.
inline __m512 reduce4(const __m512* a) {
    const __m512 p01 = _mm512_add_ps(_mm512_shuffle_ps(a[0], a[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm512_shuffle_ps(a[0], a[1], _MM_SHUFFLE(3, 1, 3, 1)));
    const __m512 p23 = _mm512_add_ps(_mm512_shuffle_ps(a[2], a[3], _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm512_shuffle_ps(a[2], a[3], _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm512_add_ps(_mm512_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)),
                         _mm512_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Lane r of quarter i of total[q] is weight row r against activation row
// 4q + i: to Y[(4q + i)·ldy + r], for the activation rows below m.
template <int Q>
inline void store_tile(const __m512* total, int32_t m, float* Y, size_t ldy) {
    alignas(64) float t[16];
    for (int q = 0; q < Q; ++q) {
        _mm512_store_ps(t, total[q]);
        for (int i = 0; i < 4 && 4 * q + i < m; ++i) std::memcpy(Y + size_t(4 * q + i) * ldy, t + 4 * i, 16);
    }
}

// The weights of a run of tiles made ready to broadcast, once for all the
// activation rows: per tile and block, the four rows' codes as floats, their
// scales and (the _1 encodings) offsets.
struct Slab {
    std::vector<float> w, d, m;
    // Floats of weights a slab holds at most: with the activation rows in
    // use (up to sixteen rows of a wide matrix), within the second-level
    // cache, and four tiles of even the widest rows.
    static constexpr size_t kFloats = 80u << 10;
    float* w_of(int32_t tile, int32_t nb) { return w.data() + size_t(tile) * size_t(nb) * 128; }
    float* d_of(int32_t tile, int32_t nb) { return d.data() + size_t(tile) * size_t(nb) * 4; }
    float* m_of(int32_t tile, int32_t nb) { return m.data() + size_t(tile) * size_t(nb) * 4; }
};

Slab& slab() {
    thread_local Slab s;
    return s;
}

// The 32 signed codes of one block (centred for the _0 encodings).
template <uint32_t T>
inline void block_codes(const uint8_t* blk, __m128i& lo, __m128i& hi) {
    if constexpr (T == 8) {
        lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 2));
        hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 18));
    } else {
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + (T == 2 ? 2 : T == 3 ? 4 : T == 6 ? 6 : 8)));
        const __m128i nib = _mm_set1_epi8(0x0F);
        lo = _mm_and_si128(q, nib);
        hi = _mm_and_si128(_mm_srli_epi16(q, 4), nib);
        if constexpr (T == 6 || T == 7) {
            uint32_t h;
            std::memcpy(&h, blk + (T == 6 ? 2 : 4), 4);
            const __m128i sixteen = _mm_set1_epi8(16);
            lo = _mm_mask_add_epi8(lo, __mmask16(h & 0xFFFFu), lo, sixteen);
            hi = _mm_mask_add_epi8(hi, __mmask16(h >> 16), hi, sixteen);
        }
        if constexpr (T == 2 || T == 6) {
            const __m128i centre = _mm_set1_epi8(char(T == 2 ? 8 : 16));
            lo = _mm_sub_epi8(lo, centre);
            hi = _mm_sub_epi8(hi, centre);
        }
    }
}

inline float half(const uint8_t* p) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    return _cvtsh_ss(h);
}

template <uint32_t T>
constexpr int32_t block_bytes() {
    return T == 2 ? 18 : T == 3 ? 20 : T == 6 ? 22 : T == 7 ? 24 : 34;
}

// Rows come from memory in fill_tile, once: asked for this many blocks ahead.
template <uint32_t T>
constexpr int32_t fill_ahead() {
    return 1024 / block_bytes<T>();
}

// The nb blocks of the four rows r into w (block b, row i at w + (4b + i)·32),
// d and m (block b, row i at 4b + i). Rows longer than the look-ahead ask,
// near their ends, for the starts of the next tile's rows (the four after
// these, `to_next` bytes on), which would otherwise each begin cold.
template <uint32_t T>
inline void fill_tile(const uint8_t* const* r, int32_t nb, uint64_t to_next, float* w, float* d, float* m) {
    constexpr int32_t bytes = block_bytes<T>();
    constexpr int32_t ahead = fill_ahead<T>();
    for (int32_t b = 0; b < nb; ++b)
        for (int i = 0; i < 4; ++i) {
            const uint8_t* blk = r[i] + size_t(b) * bytes;
            if ((b * bytes) / 64 != ((b + 1) * bytes) / 64) {
                if (b + ahead < nb)
                    _mm_prefetch(reinterpret_cast<const char*>(blk + ahead * bytes + bytes), _MM_HINT_T0);
                else if (nb > ahead)
                    _mm_prefetch(reinterpret_cast<const char*>(blk + to_next + (ahead - nb) * bytes + bytes),
                                 _MM_HINT_T0);
            }
            __m128i lo, hi;
            block_codes<T>(blk, lo, hi);
            float* o = w + (4 * size_t(b) + size_t(i)) * 32;
            _mm512_storeu_ps(o, _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(lo)));
            _mm512_storeu_ps(o + 16, _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(hi)));
            d[4 * b + i] = half(blk);
            if constexpr (T == 3 || T == 7) m[4 * b + i] = half(blk + 2);
        }
}

// Four rows of a 32-value encoding, made ready by fill_tile (w, d, m),
// against 4·Q activation rows packed at Xq (quad q at Xq + q·4k), m of them
// stored. For the _1 encodings, sums[(q·nb + b)·4 + i] is Σx of block b of
// activation row 4q + i.
template <uint32_t T, int Q>
void codes_tile(const float* w, const float* d4, const float* m4, int32_t nb, const float* Xq, int32_t k,
                const float* sums, int32_t m, float* Y, size_t ldy) {
    constexpr bool offset = T == 3 || T == 7;
    // Quarter i of a sum: lane i of four sums, in all four lanes.
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const size_t quad = 4 * size_t(k);
    __m512 total[Q];
#pragma GCC unroll 4
    for (int q = 0; q < Q; ++q) total[q] = _mm512_setzero_ps();
    for (int32_t b = 0; b < nb; ++b) {
        const float* xb = Xq + 4 * size_t(32 * b);
        const float* wb = w + 128 * size_t(b);
        __m512 acc[4][Q];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
#pragma GCC unroll 4
            for (int q = 0; q < Q; ++q) acc[i][q] = _mm512_setzero_ps();
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            __m512 x[Q];
#pragma GCC unroll 4
            for (int q = 0; q < Q; ++q) x[q] = _mm512_loadu_ps(xb + size_t(q) * quad + 16 * s);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                const __m512 wv = _mm512_broadcast_f32x4(_mm_loadu_ps(wb + 32 * i + 4 * s));
#pragma GCC unroll 4
                for (int q = 0; q < Q; ++q) acc[i][q] = _mm512_fmadd_ps(x[q], wv, acc[i][q]);
            }
        }
        // Block order, as the single-row kernels add them.
        const __m512 d = _mm512_broadcast_f32x4(_mm_loadu_ps(d4 + 4 * b));
#pragma GCC unroll 4
        for (int q = 0; q < Q; ++q) {
            const __m512 a[4] = {acc[0][q], acc[1][q], acc[2][q], acc[3][q]};
            total[q] = _mm512_fmadd_ps(d, reduce4(a), total[q]);
            if constexpr (offset) {
                const __m128 s4 = _mm_loadu_ps(sums + (size_t(q) * size_t(nb) + size_t(b)) * 4);
                total[q] = _mm512_fmadd_ps(_mm512_broadcast_f32x4(_mm_loadu_ps(m4 + 4 * b)),
                                           _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(s4)), total[q]);
            }
        }
    }
    store_tile<Q>(total, m, Y, ldy);
}

// Four F32 rows against 4·Q packed activation rows: one lane chain per pair
// over the whole row, as f32_row_dot (k a multiple of 4).
template <int Q>
void f32_tile(const float* const* r, int32_t k, const float* Xq, int32_t m, float* Y, size_t ldy) {
    const size_t quad = 4 * size_t(k);
    __m512 acc[4][Q];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
#pragma GCC unroll 4
        for (int q = 0; q < Q; ++q) acc[i][q] = _mm512_setzero_ps();
    for (int32_t e = 0; e < k; e += 4) {
        __m512 x[Q];
#pragma GCC unroll 4
        for (int q = 0; q < Q; ++q) x[q] = _mm512_loadu_ps(Xq + size_t(q) * quad + 4 * size_t(e));
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const __m512 w = _mm512_broadcast_f32x4(_mm_loadu_ps(r[i] + e));
#pragma GCC unroll 4
            for (int q = 0; q < Q; ++q) acc[i][q] = _mm512_fmadd_ps(x[q], w, acc[i][q]);
        }
    }
    __m512 total[Q];
#pragma GCC unroll 4
    for (int q = 0; q < Q; ++q) {
        const __m512 a[4] = {acc[0][q], acc[1][q], acc[2][q], acc[3][q]};
        total[q] = reduce4(a);
    }
    store_tile<Q>(total, m, Y, ldy);
}

// Activation quads [0, quads) against weight rows [0, 4·tiles): up to four
// quads per tile, `tile(Q, t, q)` running tile t against quads q … q + Q − 1.
// Each group of quads passes over all the weight rows, so they stay in the
// nearer caches while the weights come from further.
template <class Tile>
void each_tile(int32_t tiles, int32_t quads, Tile tile) {
    int32_t q = 0;
    for (; q + 4 <= quads; q += 4)
        for (int32_t t = 0; t < tiles; ++t) tile(std::integral_constant<int, 4>{}, t, q);
    if (quads - q == 3)
        for (int32_t t = 0; t < tiles; ++t) tile(std::integral_constant<int, 3>{}, t, q);
    if (quads - q == 2)
        for (int32_t t = 0; t < tiles; ++t) tile(std::integral_constant<int, 2>{}, t, q);
    if (quads - q == 1)
        for (int32_t t = 0; t < tiles; ++t) tile(std::integral_constant<int, 1>{}, t, q);
}

template <uint32_t T>
void codes_x(const uint8_t* W, uint64_t row_bytes, int32_t tiles, const float* Xp, int32_t m, int32_t k, float* Y,
             size_t ldy) {
    const int32_t nb = k / 32, quads = (m + 3) / 4;
    // Σx of every block of every activation row, reduced as the products
    // are, for the _1 encodings' offsets: [quad][block][row of the quad].
    std::vector<float> sums;
    if (T == 3 || T == 7) {
        sums.resize(size_t(quads) * size_t(nb) * 4);
        for (int32_t q = 0; q < quads; ++q)
            for (int32_t b = 0; b < nb; ++b) {
                const float* x = Xp + size_t(q) * 4 * size_t(k) + 4 * size_t(32 * b);
                __m512 a = _mm512_setzero_ps(); // row i's four lanes in quarter i
                for (int s = 0; s < 8; ++s) a = _mm512_add_ps(a, _mm512_loadu_ps(x + 16 * s));
                alignas(64) float l[16];
                _mm512_store_ps(l, a);
                for (int i = 0; i < 4; ++i)
                    sums[(size_t(q) * size_t(nb) + size_t(b)) * 4 + size_t(i)] =
                        (l[4 * i] + l[4 * i + 1]) + (l[4 * i + 2] + l[4 * i + 3]);
            }
    }
    // Runs of tiles whose weights fit a slab, each made ready once for all
    // the activation rows.
    Slab& sl = slab();
    const bool short_rows = nb <= fill_ahead<T>();
    const int32_t per = int32_t(std::max<size_t>(1, Slab::kFloats / (size_t(nb) * 128)));
    for (int32_t t0 = 0; t0 < tiles; t0 += per) {
        const int32_t n = std::min(per, tiles - t0);
        sl.w.resize(std::max(sl.w.size(), size_t(n) * size_t(nb) * 128));
        sl.d.resize(std::max(sl.d.size(), size_t(n) * size_t(nb) * 4));
        sl.m.resize(sl.d.size());
        for (int32_t t = 0; t < n; ++t) {
            const uint8_t* r[4];
            for (int i = 0; i < 4; ++i) r[i] = W + uint64_t(4 * (t0 + t) + i) * row_bytes;
            // Rows shorter than fill_tile looks ahead: the next tile's (the
            // four rows after these) asked for as a whole instead.
            if (short_rows && t0 + t + 1 < tiles) ask_lines_covering(r[3] + row_bytes, 4 * row_bytes);
            fill_tile<T>(r, nb, 4 * row_bytes, sl.w_of(t, nb), sl.d_of(t, nb), sl.m_of(t, nb));
        }
        each_tile(n, quads, [&](auto Q, int32_t t, int32_t q) {
            // Short rows: while the first activation rows pass over the slab,
            // the weights after it are asked for, a tile's rows per tile: the
            // next slab, or past these rows, where a participant's next take
            // lies (a hint never faults). The fill then finds them near
            // rather than waiting on memory with nothing to multiply.
            if (short_rows && q == 0) ask_lines_covering(W + uint64_t(4 * (t0 + n + t)) * row_bytes, 4 * row_bytes);
            codes_tile<T, decltype(Q)::value>(sl.w_of(t, nb), sl.d_of(t, nb), sl.m_of(t, nb), nb,
                                              Xp + size_t(q) * 4 * size_t(k), k,
                                              sums.data() + size_t(q) * size_t(nb) * 4, m - 4 * q,
                                              Y + size_t(4 * q) * ldy + size_t(4 * (t0 + t)), ldy);
        });
    }
}

void f32_x(const uint8_t* W, uint64_t row_bytes, int32_t tiles, const float* Xp, int32_t m, int32_t k, float* Y,
           size_t ldy) {
    each_tile(tiles, (m + 3) / 4, [&](auto Q, int32_t t, int32_t q) {
        const float* r[4];
        for (int i = 0; i < 4; ++i) r[i] = reinterpret_cast<const float*>(W + uint64_t(4 * t + i) * row_bytes);
        f32_tile<decltype(Q)::value>(r, k, Xp + size_t(q) * 4 * size_t(k), m - 4 * q,
                                     Y + size_t(4 * q) * ldy + size_t(4 * t), ldy);
    });
}

} // namespace

void rows_x_avx512(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* Xp, int32_t m,
                   int32_t k, float* Y, size_t ldy) {
    const int32_t tiles = rows / 4;
    switch (tiles > 0 ? type : ~0u) {
    case 0: f32_x(W, row_bytes, tiles, Xp, m, k, Y, ldy); break;
    case 2: codes_x<2>(W, row_bytes, tiles, Xp, m, k, Y, ldy); break;
    case 3: codes_x<3>(W, row_bytes, tiles, Xp, m, k, Y, ldy); break;
    case 6: codes_x<6>(W, row_bytes, tiles, Xp, m, k, Y, ldy); break;
    case 7: codes_x<7>(W, row_bytes, tiles, Xp, m, k, Y, ldy); break;
    case 8: codes_x<8>(W, row_bytes, tiles, Xp, m, k, Y, ldy); break;
    default: break;
    }
    // The last weight rows (up to three) by the other build's tiles, which
    // give the same bits.
    if (4 * tiles < rows)
        avx2_kernel_ops()->rows_x(type, W + uint64_t(4 * tiles) * row_bytes, row_bytes, rows - 4 * tiles, Xp, m, k,
                                  Y + 4 * tiles, ldy);
}

} // namespace vm

#include "avx512_target_end.inc"

#endif
