// The 512-bit build of the Q8_0 rows and of the other 32-value encodings
// (q8_0_rows_avx512.h), compiled for AVX-512 F/BW/VL/VBMI only inside this
// file; the AVX-512 kernel table calls it. Both share one pass: only how a
// block's 32 signed codes are had differs (loaded, or unpacked from nibbles
// and fifth bits) and the _1 encodings' offset term.
#include "q8_0_rows_avx512.h"

#include <cstring>
#include <vector>

#include "ask_lines.h"
#include "kernel_ops.h"

#if defined(__x86_64__)
#include "avx512_target_begin.inc"

#include "block_codes_avx512.h"

namespace vm {

namespace {

// total += d × p for the block at byte `at` of the four rows (and m × Σx
// after it for the _1 encodings).
template <class Codes>
inline void scale_in(const uint8_t* const* r, size_t at, __m512 p, const float* sum, __m512& total) {
    if constexpr (!Codes::offset) {
        total = _mm512_fmadd_ps(row_halves(r, at), p, total);
    } else {
        __m512 d, m;
        row_scale_offset(r, at, d, m);
        total = _mm512_fmadd_ps(d, p, total);
        total = _mm512_fmadd_ps(m, _mm512_set1_ps(*sum), total);
    }
}

// Four rows laid end to end, row_bytes each, asked for ahead as a run
// (ask_rows_ahead).
// sums (the _1 encodings only) holds Σx of every block of x.
template <class Codes>
void rows4(const uint8_t* const* r, uint64_t row_bytes, int32_t nb, const float* x, const float* sums, float* y,
           const StepIndices& si) {
    constexpr int32_t bytes = Codes::bytes;
    auto ask = [&](int32_t b, int32_t blocks) {
        ask_rows_ahead(r[0], row_bytes, 4, size_t(b) * 4 * bytes, size_t(blocks) * 4 * bytes);
    };
    __m512 total = _mm512_setzero_ps();
    int32_t b = 0;
    for (; b + 4 <= nb; b += 4) {
        ask(b, 4);
        __m512 p[4];
        block_dots<Codes, 4>(r, b, x, si, p);
        // Block order, as the gemv kernels add them.
#pragma GCC unroll 4
        for (int u = 0; u < 4; ++u) scale_in<Codes>(r, size_t(b + u) * bytes, p[u], sums + b + u, total);
    }
    for (; b < nb; ++b) {
        ask(b, 1);
        __m512 p;
        block_dots<Codes, 1>(r, b, x, si, &p);
        scale_in<Codes>(r, size_t(b) * bytes, p, sums + b, total);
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
        rows4<Codes>(r, row_bytes, nb, x, sums, y + i, si);
    }
    // The last rows by the gemv kernels, which give the same bits.
    if (i < rows) avx2_kernel_ops()->rows_dot(type, W + uint64_t(i) * row_bytes, row_bytes, rows - i, x, k, y + i);
}

} // namespace

void q8_0_rows_avx512(const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* x, int32_t k, float* y) {
    rows_of<Q8Codes>(8, W, row_bytes, rows, x, k, y);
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

#include "avx512_target_end.inc"

#endif
