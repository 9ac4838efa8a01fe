#pragma once
// RMS norm and split-half rotary embedding under the two precision contracts
// the engines promise. The first-generation engine's outputs are fixed by its
// double-precision sum and fused rotation; the dense decode step rounds every
// product in single precision. Both forms live here so that each contract has
// one copy. Pure functions, any thread.
#include <cstdint>
#include <vector>

namespace vm {

// y[i] = (x[i] × r) × w[i], r = 1 / sqrt(Σx²/n + eps) with the squares summed
// and the root taken in double precision, then rounded once to single.
void rms_norm_double_sum(const float* x, const float* w, int32_t n, float eps, float* y);

// y[i] = (x[i] × s) × w[i], s = 1 / sqrt(Σx²/n + eps) all in single precision,
// square i added to running sum i % 8 in index order and the eight sums then
// pairwise, ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)); a null w
// copies x.
void rms_norm_single_sum(const float* x, const float* w, int32_t n, float eps, float* y);

// cos and sin of pos × base^(−2i/head_dim) for i < head_dim/2: the angles of
// one position serve every head and layer.
struct RopeAngles {
    std::vector<float> cos, sin;
};
void rope_angles(int32_t head_dim, int32_t pos, float base, RopeAngles& out);

// Turns each of `heads` heads of width head_dim, pairing i with i + head_dim/2:
// (a, b) → (a cos − b sin, b cos + a sin). Nothing happens for head_dim < 2 or
// heads < 1.
// Fused: each output is one fma over the other, rounded, product.
void rope_fused(float* h, int32_t heads, int32_t head_dim, const RopeAngles& angles);
// Rounded: both products rounded before the sum.
void rope_rounded(float* h, int32_t heads, int32_t head_dim, const RopeAngles& angles);

} // namespace vm
