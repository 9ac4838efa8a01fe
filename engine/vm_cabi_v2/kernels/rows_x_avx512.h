#pragma once
// Weight rows against several activation rows at once with 512-bit vectors,
// in tiles of four weight rows (one per 128-bit quarter) by up to sixteen
// activation rows: each step's four weights of the four rows (codes made
// exact floats, for the block encodings) are made once for every activation
// row, and each activation row's four values are loaded once for the four
// weight rows. Every (weight row, activation row) pair keeps the four fma
// lanes, their reduction and, for the block encodings, the per-block scaling
// of the single-row kernels, so it has their bits. x86-64 only; only the
// AVX-512 kernel table calls it.
#include <cstddef>
#include <cstdint>

namespace vm {

// KernelOps::rows_x (row_bytes under 2^29).
void rows_x_avx512(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* Xp, int32_t m,
                   int32_t k, float* Y, size_t ldy);

} // namespace vm
