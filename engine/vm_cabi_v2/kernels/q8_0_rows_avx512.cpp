// The 512-bit build of the Q8_0 rows and of the other 32-value encodings
// (q8_0_rows_avx512.h), compiled for AVX-512 F/BW/VL/VBMI only inside this
// file; the AVX-512 kernel table calls it. Both share one pass: only how a
// block's 32 signed codes are had differs (loaded, or unpacked from nibbles
// and fifth bits) and the _1 encodings' offset term.
#include "q8_0_rows_avx512.h"

#include <cstring>
#include <vector>

#include "kernel_ops.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,fma,f16c"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi,fma,f16c")
// GCC's own intrinsics headers trip this warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vm {

namespace {

// Bytes of each row asked for ahead of the pass: about 270 for Q8_0 (eight
// blocks); the shorter blocks are asked for as far ahead in bytes.
constexpr int32_t kAheadBytes = 8 * 34;

// For step s (codes 4s … 4s + 3 of a block), the byte indices of a permute
// over two tables that put code 4s + j of row r in the low byte of lane
// (r, j); the lane's other bytes, kept from the indices, make it the float
// 2^23 + that byte. `at(s, r, j)` is the code's byte in the tables (64 and
// up: the second).
struct StepIndices {
    __m512i idx[8];
    template <class At>
    explicit StepIndices(At at) {
        for (int s = 0; s < 8; ++s) {
            alignas(64) uint8_t b[64] = {};
            for (int r = 0; r < 4; ++r)
                for (int j = 0; j < 4; ++j) {
                    b[16 * r + 4 * j] = uint8_t(at(s, r, j));
                    b[16 * r + 4 * j + 3] = 0x4B;
                }
            idx[s] = _mm512_load_si512(b);
        }
    }
};

// How one encoding's blocks read: bytes per block, and the two permute
// tables of four rows' block (codes biased by 128) with their step indices.
struct Q8Codes {
    static constexpr int32_t bytes = 34; // f16 scale, 32 signed codes
    static constexpr bool offset = false;
    // [row 0 | row 1] and [row 2 | row 3], 32 codes each.
    static const StepIndices& indices() {
        static const StepIndices si([](int s, int r, int j) { return 32 * r + 4 * s + j; });
        return si;
    }
    static void tables(const uint8_t* const* r, size_t at, __m512i& t0, __m512i& t1) {
        auto load = [&](const uint8_t* lo, const uint8_t* hi) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + at + 2));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi + at + 2));
            return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
        };
        // Sign bit flipped: 2^23 + code + 128, less 2^23 + 128, is the code.
        const __m512i bias = _mm512_set1_epi8(char(0x80));
        t0 = _mm512_xor_si512(load(r[0], r[1]), bias);
        t1 = _mm512_xor_si512(load(r[2], r[3]), bias);
    }
};

// Q4_0 (2), Q4_1 (3), Q5_0 (6) and Q5_1 (7): the four rows' 16 nibble
// bytes side by side, split into low nibbles (codes 0-15 of row r in
// quarter r of the first table) and high nibbles (codes 16-31, second
// table), the fifth bits added by masked adds and the _0 encodings centred,
// all four rows at once.
template <uint32_t T>
struct SmallCodes {
    static constexpr int32_t bytes = T == 2 ? 18 : T == 3 ? 20 : T == 6 ? 22 : 24;
    static constexpr bool offset = T == 3 || T == 7;
    static constexpr int32_t nibbles = T == 2 ? 2 : T == 3 ? 4 : T == 6 ? 6 : 8;
    static const StepIndices& indices() {
        static const StepIndices si([](int s, int r, int j) { return (s < 4 ? 0 : 64) + 16 * r + 4 * (s % 4) + j; });
        return si;
    }
    static void tables(const uint8_t* const* r, size_t at, __m512i& t0, __m512i& t1) {
        auto q128 = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[i] + at + nibbles)); };
        __m512i q = _mm512_castsi128_si512(q128(0));
        q = _mm512_inserti32x4(q, q128(1), 1);
        q = _mm512_inserti32x4(q, q128(2), 2);
        q = _mm512_inserti32x4(q, q128(3), 3);
        const __m512i nib = _mm512_set1_epi8(0x0F);
        t0 = _mm512_and_si512(q, nib);
        t1 = _mm512_and_si512(_mm512_srli_epi16(q, 4), nib);
        if constexpr (T == 6 || T == 7) {
            uint64_t lo = 0, hi = 0;
            for (int i = 0; i < 4; ++i) {
                uint32_t h;
                std::memcpy(&h, r[i] + at + (T == 6 ? 2 : 4), 4);
                lo |= uint64_t(h & 0xFFFFu) << (16 * i);
                hi |= uint64_t(h >> 16) << (16 * i);
            }
            const __m512i sixteen = _mm512_set1_epi8(16);
            t0 = _mm512_mask_add_epi8(t0, __mmask64(lo), t0, sixteen);
            t1 = _mm512_mask_add_epi8(t1, __mmask64(hi), t1, sixteen);
        }
        // Centred and biased by 128 in one add: 2^23 + code + 128, as for Q8_0.
        const __m512i shift = _mm512_set1_epi8(char(128 - (T == 2 ? 8 : T == 6 ? 16 : 0)));
        t0 = _mm512_add_epi8(t0, shift);
        t1 = _mm512_add_epi8(t1, shift);
    }
};

// Lanes of block u's scales, [u·4 + r] of the converted scales, in row r's
// four lanes.
inline __m512i scale_index(int u) {
    const int b = 4 * u;
    return _mm512_set_epi32(b + 3, b + 3, b + 3, b + 3, b + 2, b + 2, b + 2, b + 2, b + 1, b + 1, b + 1, b + 1, b,
                            b, b, b);
}

// (l0 + l1) + (l2 + l3) of every 128-bit lane, in all four of its elements.
inline __m512 reduce_lanes(__m512 a) {
    const __m512 t = _mm512_add_ps(a, _mm512_permute_ps(a, 0xB1));
    return _mm512_add_ps(t, _mm512_permute_ps(t, 0x4E));
}

// The four fma lanes of one block of four rows, reduced: row r's block dot
// (before its scale) in lane r.
template <class Codes>
inline __m512 block_dot(const uint8_t* const* r, int32_t blk, const float* x, const StepIndices& si) {
    __m512i t0, t1;
    Codes::tables(r, size_t(blk) * Codes::bytes, t0, t1);
    const __m512 unbias = _mm512_set1_ps(8388736.0f); // 2^23 + 128
    const float* xb = x + 32 * size_t(blk);
    __m512 acc = _mm512_setzero_ps();
#pragma GCC unroll 8
    for (int s = 0; s < 8; ++s) {
        const __m512i lanes = _mm512_mask2_permutex2var_epi8(t0, si.idx[s], 0x1111111111111111ull, t1);
        const __m512 q = _mm512_sub_ps(_mm512_castsi512_ps(lanes), unbias);
        acc = _mm512_fmadd_ps(_mm512_broadcast_f32x4(_mm_loadu_ps(xb + 4 * s)), q, acc);
    }
    return reduce_lanes(acc);
}

// The f16 halves of blocks blk … blk + 3 ([u·4 + r] for block blk + u of row
// r), gathered: `offsets` holds row r's block u at r·row_bytes + u·bytes
// from row 0 (plus 2 for the _1 encodings' offsets). A mask of 0xF takes
// block blk alone.
inline __m512 scales(const uint8_t* row0, __m512i offsets, int32_t blk, int32_t bytes, __mmask16 mask = 0xFFFF) {
    const __m512i at = _mm512_add_epi32(offsets, _mm512_set1_epi32(blk * bytes));
    const __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, at, row0, 1);
    return _mm512_cvtph_ps(_mm512_cvtepi32_epi16(words));
}

void prefetch(const uint8_t* const* r, size_t at, size_t bytes) {
    for (int i = 0; i < 4; ++i)
        for (size_t b = 0; b < bytes; b += 64) _mm_prefetch(reinterpret_cast<const char*>(r[i] + at + b), _MM_HINT_T0);
}

// Four rows; `next` (null at the end) are the rows of the following pass,
// asked for ahead while this one ends.
// sums (the _1 encodings only) holds Σx of every block of x.
template <class Codes>
void rows4(const uint8_t* const* r, const uint8_t* const* next, int32_t nb, const float* x, const float* sums,
           float* y, const StepIndices& si, __m512i offsets) {
    constexpr int32_t bytes = Codes::bytes;
    const __m512i offsets_m = _mm512_add_epi32(offsets, _mm512_set1_epi32(2));
    __m512 total = _mm512_setzero_ps();
    int32_t b = 0;
    for (; b + 4 <= nb; b += 4) {
        constexpr int32_t ahead = (kAheadBytes + bytes - 1) / bytes / 4 * 4;
        if (b + ahead < nb) prefetch(r, size_t(b + ahead) * bytes, 4 * bytes);
        else if (next && b + ahead - nb < nb) prefetch(next, size_t(b + ahead - nb) * bytes, 4 * bytes);
        __m512 p[4];
#pragma GCC unroll 4
        for (int u = 0; u < 4; ++u) p[u] = block_dot<Codes>(r, b + u, x, si);
        const __m512 d = scales(r[0], offsets, b, bytes);
        // Block order, as the gemv kernels add them.
        if constexpr (!Codes::offset) {
#pragma GCC unroll 4
            for (int u = 0; u < 4; ++u) total = _mm512_fmadd_ps(_mm512_permutexvar_ps(scale_index(u), d), p[u], total);
        } else {
            const __m512 m = scales(r[0], offsets_m, b, bytes);
#pragma GCC unroll 4
            for (int u = 0; u < 4; ++u) {
                total = _mm512_fmadd_ps(_mm512_permutexvar_ps(scale_index(u), d), p[u], total);
                total = _mm512_fmadd_ps(_mm512_permutexvar_ps(scale_index(u), m), _mm512_set1_ps(sums[b + u]), total);
            }
        }
    }
    for (; b < nb; ++b) {
        total = _mm512_fmadd_ps(_mm512_permutexvar_ps(scale_index(0), scales(r[0], offsets, b, bytes, 0xF)),
                                block_dot<Codes>(r, b, x, si), total);
        if constexpr (Codes::offset)
            total = _mm512_fmadd_ps(_mm512_permutexvar_ps(scale_index(0), scales(r[0], offsets_m, b, bytes, 0xF)),
                                    _mm512_set1_ps(sums[b]), total);
    }
    alignas(64) float t[16];
    _mm512_store_ps(t, total);
    for (int i = 0; i < 4; ++i) y[i] = t[4 * i];
}

} // namespace

namespace {

template <class Codes>
void rows_of(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* x, int32_t k, float* y) {
    const StepIndices& si = Codes::indices();
    const int32_t nb = k / 32;
    const int32_t rb = int32_t(row_bytes), B = Codes::bytes;
    const __m512i offsets = _mm512_set_epi32(3 * rb + 3 * B, 2 * rb + 3 * B, rb + 3 * B, 3 * B, 3 * rb + 2 * B,
                                             2 * rb + 2 * B, rb + 2 * B, 2 * B, 3 * rb + B, 2 * rb + B, rb + B, B,
                                             3 * rb, 2 * rb, rb, 0);
    // Block sums of x in the four lanes, reduced as the products are.
    constexpr int32_t kOnStack = 512;
    float on_stack[kOnStack];
    std::vector<float> on_heap;
    float* sums = on_stack;
    if (Codes::offset && rows >= 4) {
        if (nb > kOnStack) {
            on_heap.resize(size_t(nb));
            sums = on_heap.data();
        }
        for (int32_t b = 0; b < nb; ++b) {
            __m128 a = _mm_setzero_ps();
            for (int i = 0; i < 32; i += 4) a = _mm_add_ps(a, _mm_loadu_ps(x + 32 * b + i));
            alignas(16) float l[4];
            _mm_store_ps(l, a);
            sums[b] = (l[0] + l[1]) + (l[2] + l[3]);
        }
    }
    int32_t i = 0;
    for (; i + 4 <= rows; i += 4) {
        const uint8_t* r[4] = {W + uint64_t(i) * row_bytes, W + uint64_t(i + 1) * row_bytes,
                               W + uint64_t(i + 2) * row_bytes, W + uint64_t(i + 3) * row_bytes};
        const bool more = i + 8 <= rows;
        const uint8_t* n[4] = {r[0] + 4 * row_bytes, r[1] + 4 * row_bytes, r[2] + 4 * row_bytes,
                               r[3] + 4 * row_bytes};
        rows4<Codes>(r, more ? n : nullptr, nb, x, sums, y + i, si, offsets);
    }
    // The last rows by the gemv kernels, which give the same bits.
    if (i < rows) avx2_kernel_ops()->rows_dot(type, W + uint64_t(i) * row_bytes, row_bytes, rows - i, x, k, y + i);
}

// Four Q8_0 rows against G activation rows (row g at X + g·k): each block's
// codes turned into lanes once and used for every activation row, whose
// lanes, reduction and per-block scaling are those of rows4. Row r against
// activation row g goes to Y[g·ldy + r].
template <int G>
void rows4_x(const uint8_t* const* r, const uint8_t* const* next, int32_t nb, const float* X, int32_t k, float* Y,
             size_t ldy, const StepIndices& si, __m512i offsets) {
    const __m512 unbias = _mm512_set1_ps(8388736.0f); // 2^23 + 128
    __m512 total[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) total[g] = _mm512_setzero_ps();
    constexpr int32_t ahead = kAheadBytes / Q8Codes::bytes;
    for (int32_t b = 0; b < nb; ++b) {
        if (b + ahead < nb) prefetch(r, size_t(b + ahead) * Q8Codes::bytes, Q8Codes::bytes);
        else if (next && b + ahead - nb < nb) prefetch(next, size_t(b + ahead - nb) * Q8Codes::bytes, Q8Codes::bytes);
        __m512i t0, t1;
        Q8Codes::tables(r, size_t(b) * Q8Codes::bytes, t0, t1);
        __m512 acc[G];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) acc[g] = _mm512_setzero_ps();
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            const __m512i lanes = _mm512_mask2_permutex2var_epi8(t0, si.idx[s], 0x1111111111111111ull, t1);
            const __m512 q = _mm512_sub_ps(_mm512_castsi512_ps(lanes), unbias);
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g)
                acc[g] = _mm512_fmadd_ps(_mm512_broadcast_f32x4(_mm_loadu_ps(X + size_t(g) * size_t(k) + 32 * size_t(b) + 4 * s)),
                                         q, acc[g]);
        }
        const __m512 d = _mm512_permutexvar_ps(scale_index(0), scales(r[0], offsets, b, Q8Codes::bytes, 0xF));
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) total[g] = _mm512_fmadd_ps(d, reduce_lanes(acc[g]), total[g]);
    }
    alignas(64) float t[16];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        _mm512_store_ps(t, total[g]);
        for (int i = 0; i < 4; ++i) Y[size_t(g) * ldy + size_t(i)] = t[4 * i];
    }
}

template <int G>
void quads_x(const uint8_t* W, uint64_t row_bytes, int32_t quads, const float* X, int32_t k, float* Y, size_t ldy,
             const StepIndices& si, __m512i offsets) {
    for (int32_t i = 0; i < 4 * quads; i += 4) {
        const uint8_t* r[4] = {W + uint64_t(i) * row_bytes, W + uint64_t(i + 1) * row_bytes,
                               W + uint64_t(i + 2) * row_bytes, W + uint64_t(i + 3) * row_bytes};
        const uint8_t* n[4] = {r[0] + 4 * row_bytes, r[1] + 4 * row_bytes, r[2] + 4 * row_bytes,
                               r[3] + 4 * row_bytes};
        rows4_x<G>(r, i + 8 <= 4 * quads ? n : nullptr, k / 32, X, k, Y + i, ldy, si, offsets);
    }
}

} // namespace

void q8_0_rows_avx512(const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* x, int32_t k, float* y) {
    rows_of<Q8Codes>(8, W, row_bytes, rows, x, k, y);
}

void q8_0_rows_x_avx512(const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* X, int32_t m, int32_t k,
                        float* Y, size_t ldy) {
    const StepIndices& si = Q8Codes::indices();
    const int32_t rb = int32_t(row_bytes);
    const __m512i offsets = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3 * rb, 2 * rb, rb, 0);
    const int32_t quads = rows / 4;
    // Four activation rows at a time over all the weight rows, so they stay
    // in the first-level cache while the weights come from the second.
    int32_t b = 0;
    for (; b + 4 <= m; b += 4)
        quads_x<4>(W, row_bytes, quads, X + size_t(b) * size_t(k), k, Y + size_t(b) * ldy, ldy, si, offsets);
    for (; b < m; ++b)
        quads_x<1>(W, row_bytes, quads, X + size_t(b) * size_t(k), k, Y + size_t(b) * ldy, ldy, si, offsets);
    // The last rows by the other build's kernel, which gives the same bits.
    if (4 * quads < rows)
        avx2_kernel_ops()->q8_0_rows_x(W + uint64_t(4 * quads) * row_bytes, row_bytes, rows - 4 * quads, X, m, k,
                                       Y + 4 * quads, ldy);
}

void small_rows_avx512(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* x, int32_t k,
                       float* y) {
    switch (type) {
    case 2: return rows_of<SmallCodes<2>>(type, W, row_bytes, rows, x, k, y);
    case 3: return rows_of<SmallCodes<3>>(type, W, row_bytes, rows, x, k, y);
    case 6: return rows_of<SmallCodes<6>>(type, W, row_bytes, rows, x, k, y);
    default: return rows_of<SmallCodes<7>>(type, W, row_bytes, rows, x, k, y);
    }
}

} // namespace vm

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
