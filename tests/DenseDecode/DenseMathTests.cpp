// Edge cases of the dense step's CPU arithmetic.
#include "engine/vm_v2/dense_math.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

using namespace vivirov::dense;

TEST(DenseMath, ArgmaxTakesTheFirstMaximum) {
    struct Case {
        std::vector<float> v;
        int32_t best;
    } cases[] = {
        {{0, 0, 0, 0, 0, 3, 1, 2, 1, 3}, 5},
        {{7}, 0},
        {{}, 0},
        {{-5, -1, -1}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(argmax(c.v.data(), int32_t(c.v.size())), c.best);
}

// Over vocabulary-sized rows the answer is a plain scan's: ties, NaNs (which
// never win, and hold the first place when they are there), infinities, and
// maxima in the last values.
TEST(DenseMath, ArgmaxOfLongRowsIsTheFirstMaximumOfAPlainScan) {
    auto scan = [](const std::vector<float>& v) {
        int32_t best = 0;
        for (int32_t i = 1; i < int32_t(v.size()); ++i)
            if (v[size_t(i)] > v[size_t(best)]) best = i;
        return best;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> level(-4, 4);
    for (int round = 0; round < 200; ++round) {
        std::vector<float> v(size_t(2 + round * 7));
        for (float& x : v) x = float(level(rng)); // few levels: many ties
        const size_t at = size_t(rng()) % v.size();
        switch (round % 5) {
        case 1: v[at] = nan; break;
        case 2: v[0] = nan; break;
        case 3: v[at] = inf, v[v.size() - 1] = inf; break;
        case 4: v[v.size() - 1] = 9; break;
        }
        EXPECT_EQ(argmax(v.data(), int32_t(v.size())), scan(v)) << "round " << round;
    }
}

// With one cached position every query head's output is its key/value
// head's value row, whatever the scores.
TEST(DenseMath, FirstPositionAttendsToItsOwnValues) {
    const int32_t heads = 4, kv_heads = 2, hd = 8;
    std::vector<float> q(heads * hd), k(kv_heads * hd), v(kv_heads * hd), out(heads * hd);
    for (size_t i = 0; i < q.size(); ++i) q[i] = float(i) * 0.3f - 2;
    for (size_t i = 0; i < k.size(); ++i) k[i] = float(i) * -0.7f, v[i] = float(i) + 0.5f;
    attention(q.data(), k.data(), v.data(), 1, heads, kv_heads, hd, out.data());
    for (int32_t h = 0; h < heads; ++h)
        for (int32_t i = 0; i < hd; ++i) EXPECT_FLOAT_EQ(out[size_t(h * hd + i)], v[size_t((h / 2) * hd + i)]);
}

TEST(DenseMath, MissingNormWeightPassesTheInputOn) {
    std::vector<float> x = {3, -4, 12}, out(3);
    rms_norm(x.data(), nullptr, 3, 1e-6f, out.data());
    EXPECT_EQ(out, x);
}
