#pragma once
// The 512-bit pieces shared by the passes over four weight rows of a 32-value
// encoding (Q8_0, Q4_0, Q4_1, Q5_0, Q5_1): the permute tables that put each
// row's codes for one step of four in its own 128-bit quarter as exact
// floats, the per-block scales, and the quarter-wise lane reduction.
// Included only by files compiled for AVX-512 F/BW/VL/VBMI, after they
// switch those features on.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vm {
namespace {

// For step s (codes 4s … 4s + 3 of a block), the byte indices of a permute
// over two tables that put code 4s + j of row r in the low byte of lane
// (r, j); the lane's other bytes (kept from the indices by a two-table
// permute, from a constant by a one-table one) make it the float 2^23 + that
// byte. `at(s, r, j)` is the code's byte in the tables (64 and up: the
// second; a one-table permute reads only the low six bits).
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

// The 32-bit words at byte `at` of the four rows, row r's in lane r.
inline __m128i words4(const uint8_t* const* r, size_t at) {
    auto word = [&](int i) {
        int32_t w;
        std::memcpy(&w, r[i] + at, sizeof w);
        return w;
    };
    __m128i v = _mm_cvtsi32_si128(word(0));
    v = _mm_insert_epi32(v, word(1), 1);
    v = _mm_insert_epi32(v, word(2), 2);
    return _mm_insert_epi32(v, word(3), 3);
}

// The 16-bit words at byte `at` of the four rows, row r's in bits 16r …
// 16r + 15: put together in general registers, which a block pass leaves
// idle, rather than by vector inserts, which share ports with its permutes.
inline uint64_t halves4(const uint8_t* const* r, size_t at) {
    auto half = [&](int i) {
        uint16_t h;
        std::memcpy(&h, r[i] + at, sizeof h);
        return uint64_t(h);
    };
    return half(0) | half(1) << 16 | half(2) << 32 | half(3) << 48;
}

// The four words' low 16-bit halves side by side, then their high halves.
inline __m128i split_halves(__m128i w) {
    return _mm_shuffle_epi8(w, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
}

// How one encoding's blocks read: bytes per block, and the two permute
// tables of four rows' block (codes biased by 128) with their step indices.
struct Q8Codes {
    static constexpr int32_t bytes = 34; // f16 scale, 32 signed codes
    static constexpr bool offset = false;
    static constexpr bool one_table_per_step = false;
    static constexpr float unbias = 8388736.0f; // 2^23 + 128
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
    // Codes 0-15 are all in the first table, 16-31 in the second.
    static constexpr bool one_table_per_step = true;
    static constexpr int32_t nibbles = T == 2 ? 2 : T == 3 ? 4 : T == 6 ? 6 : 8;
    // The _0 encodings' codes are centred on 8 and 16: the unbias takes that
    // off with 2^23, so no byte add is needed.
    static constexpr float unbias = 8388608.0f + (T == 2 ? 8 : T == 6 ? 16 : 0);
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
            // The rows' low halves (codes 0-15) side by side, then their high halves.
            const size_t fifth = at + (T == 6 ? 2 : 4);
            const uint64_t lo = halves4(r, fifth), hi = halves4(r, fifth + 2);
            const __m512i sixteen = _mm512_set1_epi8(16);
            t0 = _mm512_mask_add_epi8(t0, __mmask64(lo), t0, sixteen);
            t1 = _mm512_mask_add_epi8(t1, __mmask64(hi), t1, sixteen);
        }
    }
};

// (l0 + l1) + (l2 + l3) of every 128-bit lane, in all four of its elements.
inline __m512 reduce_lanes(__m512 a) {
    const __m512 t = _mm512_add_ps(a, _mm512_permute_ps(a, 0xB1));
    return _mm512_add_ps(t, _mm512_permute_ps(t, 0x4E));
}

// The four fma lanes of U consecutive blocks of four rows, reduced: row r's
// dot of block b0 + u (before its scale) in lane r of out[u]. Each block's
// lanes keep their own chain; the blocks' steps interleave so that U chains
// are in flight instead of one block's eight dependent fmas at a time.
template <class Codes, int U>
inline void block_dots(const uint8_t* const* r, int32_t b0, const float* x, const StepIndices& si, __m512* out) {
    __m512i t0[U], t1[U];
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) Codes::tables(r, size_t(b0 + u) * Codes::bytes, t0[u], t1[u]);
    const __m512 unbias = _mm512_set1_ps(Codes::unbias);
    const __m512i exponent = _mm512_set1_epi32(0x4B000000); // the byte as the float 2^23 + byte
    __m512 acc[U];
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) acc[u] = _mm512_setzero_ps();
#pragma GCC unroll 8
    for (int s = 0; s < 8; ++s) {
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            // A one-table permute leaves the index alone, so no copy of it per step.
            const __m512i lanes =
                Codes::one_table_per_step
                    ? _mm512_mask_permutexvar_epi8(exponent, 0x1111111111111111ull, si.idx[s], s < 4 ? t0[u] : t1[u])
                    : _mm512_mask2_permutex2var_epi8(t0[u], si.idx[s], 0x1111111111111111ull, t1[u]);
            const __m512 q = _mm512_sub_ps(_mm512_castsi512_ps(lanes), unbias);
            acc[u] = _mm512_fmadd_ps(_mm512_broadcast_f32x4(_mm_loadu_ps(x + 32 * size_t(b0 + u) + 4 * s)), q, acc[u]);
        }
    }
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) out[u] = reduce_lanes(acc[u]);
}

// Lanes 4r … 4r + 3 (quarter r) all holding lane `first` + r of f.
inline __m512 spread_quarters(__m512 f, int first) {
    const int a = first;
    return _mm512_permutexvar_ps(_mm512_set_epi32(a + 3, a + 3, a + 3, a + 3, a + 2, a + 2, a + 2, a + 2, a + 1, a + 1,
                                                  a + 1, a + 1, a, a, a, a),
                                 f);
}

// Row r's f16 scale of the block at byte `at` of the four rows, as a float
// in all four lanes of quarter r. Four small loads: a 16-lane gather costs
// about as much as the block's products.
inline __m512 row_halves(const uint8_t* const* r, size_t at) {
    return spread_quarters(_mm512_castps128_ps512(_mm_cvtph_ps(_mm_cvtsi64_si128(int64_t(halves4(r, at))))), 0);
}

// The _1 encodings' scales and offsets (the halves after the scales), each
// laid out as row_halves gives it.
inline void row_scale_offset(const uint8_t* const* r, size_t at, __m512& d, __m512& m) {
    const __m512 f = _mm512_castps256_ps512(_mm256_cvtph_ps(split_halves(words4(r, at))));
    d = spread_quarters(f, 0);
    m = spread_quarters(f, 4);
}

} // namespace

} // namespace vm
