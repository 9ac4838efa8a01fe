#pragma once
// Products of Q4_0, Q4_1, Q5_0, Q5_1, Q8_0, Q4_K and Q6_K matrices against activations
// quantised per block of 32 (q8_activations.h): W is N rows of K elements
// (row r at W + r × row bytes), X holds M rows of K floats (row b at X + b·K).
// Single thread, reentrant; every result is the same bits for any M, any
// split of the rows and every build.
#include <cstddef>
#include <cstdint>

#include "q8_activations.h"

namespace vm::apex {

// Blocks quantize_activations writes for M rows of K.
inline size_t q8_blocks(int32_t M, int32_t K) { return size_t(M) * size_t(K / 32); }

// X (M rows of K, K a multiple of 32) into M·K/32 blocks, row b's from
// out + b·K/32.
void quantize_activations(const float* X, int32_t M, int32_t K, Q8Act* out);

// Y[b·ldy + r] = W row r · activation row b for r < N, b < M. False, writing
// nothing, for a type of another kind, N, K or M below 1, K not a whole
// number of the type's blocks, a null pointer or ldy < N. Rows in groups of
// four (row_groups.h) also need N a multiple of four and kernels that serve
// them (grouped_form).
bool q8_gemm(uint32_t type, const uint8_t* W, int32_t N, int32_t K, const Q8Act* Xq, int32_t M, float* Y, size_t ldy);

// y = W·x as the dense decode step multiplies it: x quantised, then q8_gemm.
bool quantised_gemv(uint32_t type, const uint8_t* W, int32_t N, int32_t K, const float* x, float* y);

} // namespace vm::apex
