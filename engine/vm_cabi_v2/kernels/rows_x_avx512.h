#pragma once
// Weight rows against several activation rows at once with 512-bit vectors,
// in tiles of four weight rows by up to sixteen activation rows. A register
// holds one weight row's four fma lanes for four activation rows (one per
// 128-bit quarter): one load of the packed activation rows feeds the four
// weight rows, and each step's four weights (codes made exact floats once
// per tile, for the block encodings) are broadcast to every quarter and feed
// all the activation rows. Every (weight row, activation row) pair keeps the
// four fma lanes, their reduction and, for the block encodings, the
// per-block scaling of the single-row kernels, so it has their bits. x86-64
// only; only the AVX-512 kernel table calls it.
#include <cstddef>
#include <cstdint>

namespace vm {

// KernelOps::rows_x.
void rows_x_avx512(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* Xp, int32_t m,
                   int32_t k, float* Y, size_t ldy);

} // namespace vm
