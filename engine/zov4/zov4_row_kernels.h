#pragma once
// Per-row loops of the RMS norm and the hyper-connection mixes, in a
// portable build (std::fma, scalar) and vector builds (AVX2/FMA, AVX-512).
// All perform the same operations per element in the same order, so they
// give the same bits; the build follows the engine's kernel choice
// (vm::kernel_ops), which tests can force to the portable one.
#include <cstdint>

namespace vm::zov4 {

// Independent fma lanes of rms_norm_row's sum of squares: enough chains to
// hide the latency of a fused multiply-add in either vector build.
inline constexpr int64_t kNormLanes = 64;

// Rows at least this long (the stream norms of a position) are written by
// the vector builds with streaming stores: the pool's workers read such a row
// right after it is made, so its lines sit in their caches when the next row
// is written over them, and ordinary stores would wait for each line to be
// taken back. A streaming store does not. The values are the same.
inline constexpr int64_t kStreamedRow = 8192;

struct RowKernels {
    // y = (x × 1/sqrtf(s/n + eps)) × w. s is the sum of squares in
    // kNormLanes fma lanes (lane j over elements 64i + j), lanes j and j + 8m
    // first added in a balanced tree over m, then the eight results as
    // ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)), then the n mod 64 tail
    // values by fma.
    void (*rms_norm_row)(const float* x, const float* w, float* y, int64_t n, float eps);
    // One position: y[i] = Σk w[k]·x[k][i] by fma from 0, k in order.
    void (*weighted_sum)(const float* x, const float* w, float* y, int64_t E, int64_t S);
    // One position: out[j][i] = fma over k of comb[k][j]·x_old[k][i], starting
    // from the rounded product post[j]·f[i].
    void (*expand)(const float* f, const float* x_old, const float* post, const float* comb, float* out, int64_t E,
                   int64_t S);
    // y[i] = x[i] × scale.
    void (*scale_row)(const float* x, float scale, float* y, int64_t n);
};

// rms_norm_row's scale: 1/sqrtf(s/n + eps) for s the eight lane sums
// (lanes j + 8m already added over m) in their tree, then the squares of x's
// tail from `body` to n by fma. Every build ends its sum here.
float rms_scale_from_lanes(const float* eight, const float* x, int64_t body, int64_t n, float eps);

// float(s / n) for s the sum of the squares in double precision, added in
// element order: the bits of that sequential loop, usually without its
// chain of dependent additions.
float mean_square_in_order(const float* v, int64_t n);

// Σ v[i]² in double precision in independent lanes (a vector build), null
// where the CPU lacks it; mean_square_in_order's quick sum.
using SquareSum = double (*)(const float* v, int64_t n);
SquareSum avx2_square_sum();
SquareSum avx512_square_sum();

const RowKernels& portable_row_kernels();
// Null when the CPU lacks AVX2 and FMA.
const RowKernels* avx2_row_kernels();
// Null when the CPU lacks AVX-512 F (or the AVX2 build).
const RowKernels* avx512_row_kernels();
// The widest build available, unless a test forced the portable kernels.
const RowKernels& row_kernels();

} // namespace vm::zov4
