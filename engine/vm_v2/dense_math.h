#pragma once
// The dense decode step's arithmetic on the CPU, in single precision: RMS
// norm, split-half rotary embedding, grouped-query attention over cached rows,
// SwiGLU and the greedy argmax. Pure functions, any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../common/norm_rotary.h"

namespace vivirov::dense {

// RMS norm and rotary embedding in single precision with every product
// rounded (see common/norm_rotary.h).
using vm::RopeAngles;
using vm::rope_angles;
inline constexpr auto& rms_norm = vm::rms_norm_single_sum;
inline constexpr auto& rope = vm::rope_rounded;

// y[i] += x[i] for i < n, four at a time (the compiler leaves the plain
// loop scalar, since y and x might overlap): residuals and biases.
void add(float* y, const float* x, size_t n);

// out (n_head × head_dim) = softmax(q·kᵀ/sqrt(head_dim))·v per query head h,
// reading key/value head h / (n_head / n_head_kv) of rows t < T (row t at
// t × kv_dim, kv_dim = n_head_kv × head_dim). All-zero weights when their sum
// is not positive.
void attention(const float* q, const float* k_rows, const float* v_rows, int32_t T, int32_t n_head,
               int32_t n_head_kv, int32_t head_dim, float* out);
// The same for query heads [h0, h1) only, so that heads can be shared out.
void attention_heads(const float* q, const float* k_rows, const float* v_rows, int32_t T, int32_t n_head,
                     int32_t n_head_kv, int32_t head_dim, float* out, int32_t h0, int32_t h1);
// The same over rows wherever they lie: position t's key row at rows[t],
// its value row at rows[t] + value_offset.
void attention_heads_at(const float* q, const float* const* rows, size_t value_offset, int32_t T, int32_t n_head,
                        int32_t n_head_kv, int32_t head_dim, float* out, int32_t h0, int32_t h1);

// e^x in single precision, the step's own (not the C library's, so that
// eight lanes at once give the same bits as one): within two units in the
// last place of e^x; infinity above 88.72283, zero below −86 (where e^x
// is under 5e-38), NaN for NaN. Softmax and SwiGLU use it.
float exp_float(float x);

// act[i] = gate[i] / (1 + exp_float(−gate[i])) × up[i].
void swiglu(const float* gate, const float* up, int32_t n, float* act);

// The first index of the largest value; 0 for fewer than two values.
int32_t argmax(const float* v, int32_t n);

// argmax in ranges, for threads that each scan their own: the first index
// of the largest value of v[a, b) that is a number, as a key that is larger
// for a larger value and, between equal values (zeros of either sign), for
// an earlier index; 0 when the range holds no number.
uint64_t argmax_key(const float* v, int32_t a, int32_t b);
// argmax(v, n) from the largest key of ranges that cover [0, n).
int32_t argmax_of_keys(const float* v, int32_t n, uint64_t largest);

} // namespace vivirov::dense
