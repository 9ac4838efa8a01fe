// The integer products of the 32-value block types against quantised
// activations: the quantiser's codes, agreement with the same arithmetic in
// double, equal bits across builds and activation row counts, and the
// argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "engine/vm_cabi_v2/kernels/ggml_blocks.h"
#include "engine/vm_cabi_v2/kernels/q8_products.h"
#include "engine/vm_cabi_v2/kernels/row_groups.h"
#include "tests/Kernels/KernelTestSupport.h"

using namespace vivirov::test;
using namespace vm::apex;

namespace {

const uint32_t kQ8Types[] = {2, 3, 6, 7, 8, 12, 14};

// A row of 29 blocks of 32 (past the last whole group of four); the K-quants
// take five super-blocks.
int32_t widthFor(uint32_t type) { return type >= 12 ? 1280 : 29 * 32; }

std::vector<vm::Q8Act> quantised(const std::vector<float>& X, int32_t M, int32_t K) {
    std::vector<vm::Q8Act> q(q8_blocks(M, K));
    quantize_activations(X.data(), M, K, q.data());
    return q;
}

bool sameBlocks(const std::vector<vm::Q8Act>& a, const std::vector<vm::Q8Act>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(vm::Q8Act)) == 0;
}

} // namespace

TEST(Q8Products, QuantiserKeepsTheLargestValueAndTheSums) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> X(32 * 4, 0.0f);
    for (int i = 0; i < 32; ++i) X[32 + size_t(i)] = float(i - 20) * 0.37f; // largest magnitude −7.4
    X[64 + 3] = nan;
    X[96 + 5] = -inf;
    X[96 + 6] = 2.0f;
    std::vector<std::vector<vm::Q8Act>> byBuild;
    for (const vm::KernelOps& build : kernelBuilds()) {
        ScopedKernels use(build);
        byBuild.push_back(quantised(X, 1, int32_t(X.size())));
    }
    for (size_t i = 1; i < byBuild.size(); ++i) EXPECT_TRUE(sameBlocks(byBuild[0], byBuild[i])) << kernelBuilds()[i].name;

    const auto& q = byBuild[0];
    // A block of zeros: scale 0 and no codes.
    EXPECT_EQ(q[0].d, 0.0f);
    for (int8_t c : q[0].q) EXPECT_EQ(c, 0);
    // An ordinary block: the largest magnitude at −127, every value within
    // half a step of d × code, the lane sums and d × Σq as stored.
    const vm::Q8Act& o = q[1];
    EXPECT_FLOAT_EQ(o.d, 7.4f / 127.0f);
    EXPECT_EQ(o.q[0], -127);
    int32_t sum = 0;
    for (int L = 0; L < 8; ++L) {
        int32_t lane = 0;
        for (int i = 0; i < 4; ++i) {
            const int j = 4 * L + i;
            EXPECT_LE(std::fabs(double(X[32 + size_t(j)]) - double(o.d) * o.q[j]), 0.5 * o.d * (1 + 1e-6)) << j;
            lane += o.q[j];
        }
        EXPECT_EQ(o.neg_lane_sums[L], -lane);
        sum += lane;
    }
    EXPECT_EQ(o.sum, sum);
    EXPECT_EQ(o.d_sum, o.d * float(sum));
    // NaN and infinity give codes in range, the same in every build (above).
    for (int b = 2; b < 4; ++b)
        for (int8_t c : q[size_t(b)].q) EXPECT_GE(c, -127);
}

TEST(Q8Products, ProductsAreTheQuantisedActivationsTimesTheWeights) {
    const int32_t N = 9, M = 3;
    for (uint32_t type : kQ8Types) {
        SCOPED_TRACE("type " + std::to_string(type));
        const int32_t K = widthFor(type);
        const auto X = randomFloats(size_t(M) * size_t(K), 7);
        const TestMatrix m(type, N, K, 60 + type);
        const auto Xq = quantised(X, M, K);
        std::vector<float> seen(X.size());
        for (size_t i = 0; i < X.size(); ++i) seen[i] = Xq[i / 32].d * float(Xq[i / 32].q[i % 32]);
        std::vector<float> Y(size_t(M) * size_t(N));
        ASSERT_TRUE(q8_gemm(type, m.data(), N, K, Xq.data(), M, Y.data(), size_t(N)));
        // Against the quantised activations in double: the sums' own rounding.
        EXPECT_LE(worstRelativeError(m, seen.data(), M, Y.data(), N, 0), kProductTolerance);
        // Against the activations themselves: within each value's half step.
        std::vector<double> ref, bound;
        m.reference(X.data(), M, ref, bound);
        for (int32_t b = 0; b < M; ++b)
            for (int32_t r = 0; r < N; ++r) {
                double slack = 0;
                for (int32_t k = 0; k < K; ++k)
                    slack += std::fabs(m.decoded[size_t(r) * size_t(K) + size_t(k)]) * 0.5 *
                             Xq[size_t(b) * size_t(K / 32) + size_t(k / 32)].d;
                const size_t i = size_t(b) * size_t(N) + size_t(r);
                EXPECT_LE(std::fabs(Y[i] - ref[i]), slack * 1.001 + 1e-6) << b << " " << r;
            }
    }
}

TEST(Q8Products, EveryBuildAndActivationRowCountGivesTheSameBits) {
    // 37 rows (row tiles of four, two, eight and sixteen, and their tails);
    // up to nine activation rows (tiles of several and single rows).
    const int32_t N = 37, M = 9;
    for (uint32_t type : kQ8Types) {
        const int32_t K = widthFor(type);
        const auto X = randomFloats(size_t(M) * size_t(K), 9);
        const TestMatrix m(type, N, K, 70 + type);
        std::vector<float> first;
        for (const vm::KernelOps& build : kernelBuilds()) {
            ScopedKernels use(build);
            const auto Xq = quantised(X, M, K);
            for (int32_t count : {M, 5, 2}) {
                std::vector<float> Y(size_t(count) * size_t(N + 3), -1.0f);
                ASSERT_TRUE(q8_gemm(type, m.data(), N, K, Xq.data(), count, Y.data(), size_t(N + 3)));
                for (int32_t b = 0; b < count; ++b) {
                    const auto row = Y.begin() + b * (N + 3);
                    std::vector<float> alone(static_cast<size_t>(N)), tiled(row, row + N);
                    ASSERT_TRUE(q8_gemm(type, m.data(), N, K, Xq.data() + size_t(b) * size_t(K / 32), 1, alone.data(),
                                        size_t(N)));
                    EXPECT_TRUE(bitsEqual(tiled, alone)) << build.name << " type " << type << " of " << count;
                    if (b == 0 && count == M) {
                        if (first.empty()) first = alone;
                        EXPECT_TRUE(bitsEqual(first, alone)) << build.name << " type " << type;
                    }
                }
                EXPECT_EQ(Y[size_t(N)], -1.0f) << "past the row's outputs";
            }
        }
    }
}

TEST(Q8Products, BadArgumentsAreRefusedWithoutWriting) {
    const TestMatrix m(6, 4, 64, 3);
    const auto X = randomFloats(64, 4);
    const auto Xq = quantised(X, 1, 64);
    std::vector<float> Y(8, 7.0f);
    EXPECT_FALSE(q8_gemm(1, m.data(), 4, 64, Xq.data(), 1, Y.data(), 4)); // F16 is not of this kind
    EXPECT_FALSE(q8_gemm(6, m.data(), 4, 48, Xq.data(), 1, Y.data(), 4));
    EXPECT_FALSE(q8_gemm(12, m.data(), 1, 64, Xq.data(), 1, Y.data(), 4)); // not a whole super-block
    EXPECT_FALSE(q8_gemm(6, m.data(), 4, 64, Xq.data(), 0, Y.data(), 4));
    EXPECT_FALSE(q8_gemm(6, m.data(), 4, 64, Xq.data(), 1, Y.data(), 3));
    EXPECT_FALSE(q8_gemm(6, nullptr, 4, 64, Xq.data(), 1, Y.data(), 4));
    EXPECT_FALSE(quantised_gemv(6, m.data(), 4, 48, X.data(), Y.data()));
    for (float v : Y) EXPECT_EQ(v, 7.0f);
    EXPECT_TRUE(quantised_gemv(6, m.data(), 4, 64, X.data(), Y.data()));
}

TEST(Q8Products, RowsInGroupsOfFourGiveTheFileLayoutsBits) {
    // Nine groups (pairs of groups and a tail), 29 blocks (an odd last block)
    // or five super-blocks, and up to nine activation rows (tiles of four and
    // single rows).
    const int32_t N = 36, M = 9;
    bool served = false;
    const std::pair<uint32_t, uint32_t> forms[] = {
        {2u, vm::kQ4_0Grouped}, {6u, vm::kQ5_0Grouped}, {12u, vm::kQ4_KGrouped}, {14u, vm::kQ6_KGrouped}};
    for (const auto& [type, as] : forms) {
        const int32_t K = widthFor(type);
        const auto X = randomFloats(size_t(M) * size_t(K), 11);
        const TestMatrix m(type, N, K, 80 + type);
        const size_t bytes = size_t(N) * vm::ggml_row_bytes(type, uint64_t(K));
        std::vector<uint8_t> grouped(bytes);
        ASSERT_TRUE(group_rows(type, m.data(), N, K, grouped.data()));
        std::vector<float> file(size_t(M) * size_t(N));
        const auto Xq = quantised(X, M, K);
        {
            ScopedKernels use(vm::portable_kernel_ops());
            ASSERT_TRUE(q8_gemm(type, m.data(), N, K, Xq.data(), M, file.data(), size_t(N)));
        }
        for (const vm::KernelOps& build : kernelBuilds()) {
            ScopedKernels use(build);
            std::vector<float> Y(size_t(M) * size_t(N + 4), -1.0f);
            if (!grouped_form(type)) {
                EXPECT_FALSE(q8_gemm(as, grouped.data(), N, K, Xq.data(), M, Y.data(), size_t(N))) << build.name;
                continue;
            }
            served = true;
            EXPECT_EQ(grouped_form(type), as);
            EXPECT_FALSE(q8_gemm(as, grouped.data(), N - 2, K, Xq.data(), M, Y.data(), size_t(N))); // not whole groups
            for (int32_t count : {M, 5, 1}) {
                ASSERT_TRUE(q8_gemm(as, grouped.data(), N, K, Xq.data(), count, Y.data(), size_t(N + 4)));
                for (int32_t b = 0; b < count; ++b) {
                    const auto row = Y.begin() + b * (N + 4);
                    EXPECT_TRUE(bitsEqual(std::vector<float>(row, row + N),
                                          std::vector<float>(file.begin() + b * N, file.begin() + (b + 1) * N)))
                        << build.name << " type " << type << " row " << b << " of " << count;
                    EXPECT_EQ(row[N], -1.0f) << "past the row's outputs";
                }
            }
        }
    }
    std::vector<uint8_t> out(64 * 34);
    EXPECT_FALSE(group_rows(8, out.data(), 4, 64, out.data())); // Q8_0 keeps the file's layout
    EXPECT_FALSE(group_rows(6, out.data(), 6, 64, out.data()));  // not whole groups
    EXPECT_FALSE(group_rows(14, out.data(), 4, 128, out.data())); // not whole super-blocks
    if (!served) GTEST_SKIP() << "no build here multiplies rows in groups";
}
