// The wide kernels' rows give bit for bit what the portable kernels give:
// the AVX-512 Q8_0 rows against one vector, and every build's rows against
// several activation rows, over ragged row counts, block counts off the
// four-block group, and scales from subnormal to large.
#include "engine/vm_cabi_v2/kernels/fused_q_kernels.h"
#include "engine/vm_cabi_v2/kernels/kernel_ops.h"
#include "tests/support/GGUFWriter.h"
#include "tests/support/RandomBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Random Q8_0 rows whose scales also take extreme half values.
std::string rows(int32_t n, int32_t k, uint32_t seed) {
    std::string w = vivirov::test::randomBlocks(vivirov::test::GGUFWriter::GQ8_0, uint64_t(n) * uint64_t(k), seed);
    const uint16_t extremes[] = {0x0001, 0x03FF, 0x8001, 0x7BFF, 0xFBFF, 0x3C00, 0x0000};
    for (size_t b = 0, i = 0; b < w.size(); b += 34 * 5, ++i) std::memcpy(&w[b], &extremes[i % 7], 2);
    return w;
}

} // namespace

TEST(Q8RowsWide, RowsEqualThePortableKernelsBitForBit) {
    const vm::KernelOps* wide = vm::avx512_kernel_ops();
    if (!wide) GTEST_SKIP() << "no AVX-512 kernel build on this CPU";
    struct Shape {
        int32_t rows, k;
    };
    const Shape shapes[] = {{1, 32}, {3, 96}, {4, 128}, {5, 32 * 7}, {8, 896}, {13, 32 * 9}, {19, 4864}};
    std::mt19937 rng(11);
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.rows << " rows of " << s.k);
        const std::string w = rows(s.rows, s.k, uint32_t(s.rows * 131 + s.k));
        std::vector<float> x(size_t(s.k));
        for (float& v : x) v = std::ldexp(float(int(rng() % 2001) - 1000), int(rng() % 24) - 20);
        std::vector<float> want(size_t(s.rows)), got(size_t(s.rows), -1.0f);
        const auto* W = reinterpret_cast<const uint8_t*>(w.data());
        const uint64_t row_bytes = uint64_t(s.k / 32 * 34);
        vm::portable_kernel_ops().rows_dot(8, W, row_bytes, s.rows, x.data(), s.k, want.data());
        wide->rows_dot(8, W, row_bytes, s.rows, x.data(), s.k, got.data());
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)));
    }
}

// A product over several activation rows gives each row the bits of the
// single-vector kernels, for every type with tiles and in every kernel build:
// ragged weight-row counts (the 512-bit passes of four plus a remainder),
// activation-row counts off the groups of four, eight and sixteen, and an
// output stride wider than the product, whose gaps stay untouched.
TEST(Q8RowsWide, SeveralActivationRowsEachGetTheSingleRowBits) {
    std::vector<const vm::KernelOps*> builds{&vm::portable_kernel_ops()};
    if (const vm::KernelOps* ops = vm::avx2_kernel_ops()) builds.push_back(ops);
    if (const vm::KernelOps* ops = vm::avx512_kernel_ops()) builds.push_back(ops);
    struct Shape {
        int32_t rows, k, m;
    };
    const Shape shapes[] = {{1, 32, 2},      {3, 96, 5},  {4, 128, 4},  {7, 32 * 7, 9},   {8, 896, 8},
                            {13, 32 * 9, 3}, {6, 4864, 6}, {9, 256, 16}, {5, 64, 29},     {12, 160, 21}};
    std::mt19937 rng(5);
    for (uint32_t type : {8u, 2u, 3u, 6u, 7u, 0u})
        for (const Shape& s : shapes) {
            const std::string w = type == 8 ? rows(s.rows, s.k, uint32_t(s.rows * 71 + s.k))
                                            : vivirov::test::randomBlocks(type, uint64_t(s.rows) * uint64_t(s.k),
                                                                          uint32_t(s.rows * 71 + s.k + type));
            const auto* W = reinterpret_cast<const uint8_t*>(w.data());
            const uint64_t row_bytes = w.size() / size_t(s.rows);
            // Full mantissas, so that products round and an fma differs from a multiply and an add.
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            std::vector<float> X(size_t(s.m) * size_t(s.k));
            for (float& v : X) v = std::ldexp(u(rng), int(rng() % 24) - 12);
            std::vector<float> Xp(vm::apex::packed_rows_x_size(s.m, s.k), -3.0f);
            vm::apex::pack_rows_x(X.data(), s.m, s.k, Xp.data());
            const size_t ldy = size_t(s.rows) + 3;
            std::vector<float> want(size_t(s.m) * ldy, -7.0f);
            for (int32_t b = 0; b < s.m; ++b)
                vm::portable_kernel_ops().rows_dot(type, W, row_bytes, s.rows, X.data() + size_t(b) * size_t(s.k),
                                                   s.k, want.data() + size_t(b) * ldy);
            for (const vm::KernelOps* ops : builds) {
                SCOPED_TRACE(testing::Message() << ops->name << " type " << type << ": " << s.rows << " rows of "
                                                << s.k << " by " << s.m);
                std::vector<float> got(want.size(), -7.0f);
                ops->rows_x(type, W, row_bytes, s.rows, Xp.data(), s.m, s.k, got.data(), ldy);
                EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)));
            }
        }
}
