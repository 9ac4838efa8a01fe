// The head's argmax over spans of the vocabulary on the pool picks the token
// a single pass in order picks: the first of equal maxima even when they lie
// in different spans, with non-finite logits counted as zero.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/zov4/zov4_head_argmax.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

int32_t firstOfLargest(std::vector<float> row) {
    for (float& v : row)
        if (!std::isfinite(v)) v = 0.0f;
    int32_t best = 0;
    for (size_t i = 1; i < row.size(); ++i)
        if (row[i] > row[size_t(best)]) best = int32_t(i);
    return best;
}

TEST(HeadArgmax, FirstOfEqualMaximaAcrossSpansAndNonFiniteAsZero) {
    struct Case {
        std::string name;
        int64_t V;
        std::vector<std::pair<int64_t, float>> set; // on a row of -1s
        int32_t want;
    } cases[] = {
        {"tie in the first and last spans", 8192, {{100, 3.0f}, {8000, 3.0f}}, 100},
        {"tie inside one span", 8192, {{4001, 2.0f}, {4002, 2.0f}}, 4001},
        {"tie at both span edges", 8192, {{511, 5.0f}, {512, 5.0f}, {1023, 5.0f}}, 511},
        {"a later strictly larger wins", 8192, {{10, 3.0f}, {7000, 3.5f}}, 7000},
        {"NaN and infinities count as zero", 8192, {{3, kNaN}, {5000, kInf}, {6000, -kInf}}, 3},
        {"all equal", 1000, {}, 0},
        {"one logit", 1, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> row(size_t(c.V), c.set.empty() ? 0.5f : -1.0f);
        for (const auto& [at, v] : c.set) row[size_t(at)] = v;
        int32_t best = -7;
        vm::zov4::sanitised_argmax_rows(row.data(), c.V, 1, &best);
        EXPECT_EQ(best, c.want) << c.name;
        for (float v : row) ASSERT_TRUE(std::isfinite(v)) << c.name << ": a non-finite logit was left";
    }
}

// Several rows at once, each with many ties (a handful of values): every
// row's token is its own in-order pass's.
TEST(HeadArgmax, EveryRowOfABatchMatchesAnInOrderPass) {
    constexpr int64_t V = 5000;
    constexpr int rows = 3;
    std::mt19937 rng(11);
    std::vector<float> logits(size_t(V) * rows);
    for (float& v : logits) v = float(int(rng() % 4));
    std::vector<int32_t> want;
    for (int j = 0; j < rows; ++j)
        want.push_back(firstOfLargest({logits.begin() + j * V, logits.begin() + (j + 1) * V}));
    std::vector<int32_t> got(rows, -1);
    vm::zov4::sanitised_argmax_rows(logits.data(), V, rows, got.data());
    EXPECT_EQ(got, want);
}

} // namespace
