#pragma once
// The 512-bit pieces shared by the passes over four weight rows of a 32-value
// encoding (Q8_0, Q4_0, Q4_1, Q5_0, Q5_1): the permute tables that put each
// row's codes for one step of four in its own 128-bit quarter as exact
// floats, the gathered per-block scales, and the quarter-wise lane
// reduction. Included only by files compiled for AVX-512 F/BW/VL/VBMI, after
// they switch those features on.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

inline void prefetch(const uint8_t* const* r, size_t at, size_t bytes) {
    for (int i = 0; i < 4; ++i)
        for (size_t b = 0; b < bytes; b += 64) _mm_prefetch(reinterpret_cast<const char*>(r[i] + at + b), _MM_HINT_T0);
}

} // namespace

} // namespace vm
