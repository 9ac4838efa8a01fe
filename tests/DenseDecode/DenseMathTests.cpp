// Edge cases of the dense step's CPU arithmetic.
#include "engine/vm_v2/dense_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
        // Joined from ranges scanned apart, in any order of arrival.
        uint64_t largest = 0;
        const int32_t n = int32_t(v.size());
        for (int32_t a = 0, b; a < n; a = b) {
            b = std::min(n, a + 1 + int32_t(rng() % 40));
            largest = std::max(largest, argmax_key(v.data(), a, b));
        }
        EXPECT_EQ(argmax_of_keys(v.data(), n, largest), scan(v)) << "joined, round " << round;
    }
    // Zeros of either sign are equal: the first one stays.
    const std::vector<float> zeros = {-1.0f, -0.0f, 0.0f};
    EXPECT_EQ(argmax_of_keys(zeros.data(), 3, std::max(argmax_key(zeros.data(), 0, 2), argmax_key(zeros.data(), 2, 3))),
              1);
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

// Each pair (a, b) of a head turns to (a cos − b sin, a sin + b cos), every
// product rounded before its sum, for head widths whose half is and is not
// a multiple of four.
TEST(DenseMath, RotaryTurnsEachPairWithRoundedProducts) {
    for (int32_t hd : {64, 10, 2}) {
        const int32_t heads = 3, half = hd / 2;
        RopeAngles angles;
        rope_angles(hd, 37, 10000.0f, angles);
        std::vector<float> h(size_t(heads * hd));
        for (size_t i = 0; i < h.size(); ++i) h[i] = std::sin(float(i) * 1.7f) * 3.0f;
        std::vector<float> want = h;
        for (int32_t r = 0; r < heads; ++r)
            for (int32_t i = 0; i < half; ++i) {
                float* v = want.data() + size_t(r * hd);
                const float a = v[i], b = v[i + half], c = angles.cos[size_t(i)], s = angles.sin[size_t(i)];
                const float ac = a * c, bs = b * s, as = a * s, bc = b * c;
                v[i] = ac - bs;
                v[i + half] = as + bc;
            }
        rope(h.data(), heads, hd, angles);
        EXPECT_EQ(0, std::memcmp(h.data(), want.data(), h.size() * sizeof(float))) << "head width " << hd;
    }
}

// y += x in place, over lengths that leave every tail.
TEST(DenseMath, AddSumsElementwise) {
    for (size_t n : {0, 1, 3, 4, 7, 896}) {
        std::vector<float> y(n), x(n), want(n);
        for (size_t i = 0; i < n; ++i) y[i] = float(i) * 0.25f, x[i] = 1.0f / float(i + 1), want[i] = y[i] + x[i];
        add(y.data(), x.data(), n);
        EXPECT_EQ(y, want) << n;
    }
}

// The squares go into eight running sums by index, added pairwise at the
// end; widths that leave a tail of every length, in place and not.
TEST(DenseMath, NormSumsSquaresInEightLanes) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-3, 3);
    for (int32_t n : {1, 7, 8, 13, 896, 901}) {
        const size_t count = static_cast<size_t>(n);
        std::vector<float> x(count), w(count), out(count);
        for (int32_t i = 0; i < n; ++i) x[size_t(i)] = value(rng), w[size_t(i)] = value(rng);
        float sums[8] = {};
        for (int32_t i = 0; i < n; ++i) sums[i % 8] += x[size_t(i)] * x[size_t(i)];
        const float ss = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
        const float scale = 1.0f / std::sqrt(ss / float(n) + 1e-6f);
        rms_norm(x.data(), w.data(), n, 1e-6f, out.data());
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(out[size_t(i)], x[size_t(i)] * scale * w[size_t(i)]) << "n " << n << " value " << i;
        rms_norm(x.data(), w.data(), n, 1e-6f, x.data());
        EXPECT_EQ(x, out) << "in place, n " << n;
    }
}

// Distance in units in the last place between two finite floats of one sign.
int64_t ulps(float a, float b) {
    int32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return std::abs(int64_t(x) - int64_t(y));
}

// The step's exponential stays within two units in the last place of the
// correctly rounded e^x over its whole finite range, and gives the library's
// values at its ends.
TEST(DenseMath, ExponentialFollowsTheLibraryOverItsRange) {
    int64_t worst = 0;
    float at = 0;
    for (float x = -86.0f; x <= 88.72283172607421875f; x = std::nextafter(x + std::fabs(x) * 1e-5f, 1e9f)) {
        const float want = float(std::exp(double(x)));
        const int64_t d = ulps(exp_float(x), want);
        if (d > worst) worst = d, at = x;
    }
    EXPECT_LE(worst, 2) << "at x = " << at;
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(1.0f, exp_float(0.0f));
    EXPECT_EQ(1.0f, exp_float(-0.0f));
    EXPECT_TRUE(std::isfinite(exp_float(88.72283172607421875f)));
    EXPECT_EQ(inf, exp_float(88.72283935546875f));
    EXPECT_EQ(inf, exp_float(inf));
    EXPECT_GT(exp_float(-86.0f), 0.0f);
    EXPECT_EQ(0.0f, exp_float(std::nextafter(-86.0f, -1e9f)));
    EXPECT_EQ(0.0f, exp_float(-inf));
    EXPECT_TRUE(std::isnan(exp_float(std::numeric_limits<float>::quiet_NaN())));
}

// SwiGLU gives the bits of its formula with that exponential, eight lanes at
// a time as one by one: every float across the exponential's ends, far past
// them, and NaN.
TEST(DenseMath, SwigluIsItsFormulaAcrossTheEndsOfTheExponential) {
    std::vector<float> gate;
    for (float end : {-88.72283935546875f, 86.0f}) {
        float g = end - 0.5f;
        while (g < end + 0.5f) gate.push_back(g), g = std::nextafter(g, 1e9f);
    }
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (float g : {-1e30f, -inf, -90.0f, -88.75f, -3.0f, -0.0f, 0.0f, 2.5f, 104.0f, 200.0f, 1e30f, inf, nan})
        gate.push_back(g);
    std::vector<float> up(gate.size()), got(gate.size()), want(gate.size());
    for (size_t i = 0; i < gate.size(); ++i) {
        up[i] = i % 3 == 0 ? -1.5f : 0.75f;
        want[i] = gate[i] / (1.0f + exp_float(-gate[i])) * up[i];
    }
    swiglu(gate.data(), up.data(), int32_t(gate.size()), got.data());
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * sizeof(float)));
}

// Attention over many positions and a head width off the blocks of eight
// gives the bits of the plain per-output loop: each output a sum from zero
// over the positions in order.
TEST(DenseMath, AttentionOutputsAreSumsOverThePositionsInOrder) {
    for (int32_t hd : {64, 72, 12}) {
        const int32_t heads = 4, kv_heads = 2, T = 37;
        const size_t kv = size_t(kv_heads * hd);
        std::mt19937 rng{uint32_t(hd)};
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> q(size_t(heads * hd)), k(T * kv), v(T * kv), out(q.size());
        for (float* a : {q.data(), k.data(), v.data()})
            for (size_t i = 0; i < (a == q.data() ? q.size() : k.size()); ++i) a[i] = u(rng);
        attention(q.data(), k.data(), v.data(), T, heads, kv_heads, hd, out.data());
        // The weights the step gives each position, from a one-value-row
        // attention over a value table of unit rows: then each output is a
        // sum of weights times values, rebuilt here in the plain order.
        for (int32_t h = 0; h < heads; ++h) {
            const size_t g = size_t(h / 2) * size_t(hd);
            std::vector<float> p(T);
            for (int32_t t = 0; t < T; ++t) {
                std::vector<float> unit(T * kv, 0.0f), one(size_t(heads * hd));
                for (int32_t s = 0; s < T; ++s) unit[size_t(s) * kv + g] = s == t ? 1.0f : 0.0f;
                attention(q.data(), k.data(), unit.data(), T, heads, kv_heads, hd, one.data());
                p[size_t(t)] = one[size_t(h * hd)];
            }
            for (int32_t i = 0; i < hd; ++i) {
                float want = 0.0f;
                for (int32_t t = 0; t < T; ++t) want += p[size_t(t)] * v[size_t(t) * kv + g + size_t(i)];
                EXPECT_EQ(want, out[size_t(h * hd + i)]) << "head width " << hd << ", head " << h << ", output " << i;
            }
        }
    }
}

// Rows wherever they lie (each key row followed by its value row, in any
// order in memory) give the bits of the same rows laid out one after another.
TEST(DenseMath, AttentionOverPlacedRowsEqualsAttentionOverLaidOutRows) {
    for (int32_t hd : {64, 12}) {
        const int32_t heads = 4, kv_heads = 2, T = 37;
        const size_t kv = size_t(kv_heads * hd);
        std::mt19937 rng{uint32_t(hd) + 1};
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> q(size_t(heads * hd)), k(T * kv), v(T * kv), laid(q.size()), placed(q.size());
        for (float& x : q) x = u(rng);
        for (float& x : k) x = u(rng);
        for (float& x : v) x = u(rng);
        std::vector<float> table(size_t(T) * 2 * kv);
        std::vector<const float*> rows(T);
        for (int32_t t = 0; t < T; ++t) {
            float* row = table.data() + size_t((t * 11) % T) * 2 * kv; // scattered
            std::copy_n(k.data() + size_t(t) * kv, kv, row);
            std::copy_n(v.data() + size_t(t) * kv, kv, row + kv);
            rows[size_t(t)] = row;
        }
        attention(q.data(), k.data(), v.data(), T, heads, kv_heads, hd, laid.data());
        attention_heads_at(q.data(), rows.data(), kv, T, heads, kv_heads, hd, placed.data(), 0, heads);
        EXPECT_EQ(0, std::memcmp(laid.data(), placed.data(), laid.size() * sizeof(float))) << "head width " << hd;
    }
}

// The weights attention gives the positions are the softmax of each key's
// q·k summed in eight lanes (lane j over values j, j + 8, …, in order) and
// reduced as ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)), whether keys
// are taken eight at a time or, past the last eight, one by one.
TEST(DenseMath, AttentionWeightsAreTheSoftmaxOfEachKeysLaneSums) {
    const int32_t hd = 64, heads = 4, kv_heads = 2, T = 37;
    const size_t kv = size_t(kv_heads * hd);
    std::mt19937 rng{7};
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> q(size_t(heads * hd)), k(T * kv);
    for (float& x : q) x = std::ldexp(u(rng), int(rng() % 6) - 1);
    for (float& x : k) x = std::ldexp(u(rng), int(rng() % 6) - 1);
    const float inv = 1.0f / std::sqrt(float(hd));
    for (int32_t h = 0; h < heads; ++h) {
        const size_t g = size_t(h / 2) * size_t(hd);
        std::vector<float> w(T);
        float mx = -INFINITY;
        for (int32_t t = 0; t < T; ++t) {
            float s[8] = {};
            for (int32_t i = 0; i < hd; ++i) s[i % 8] += q[size_t(h * hd + i)] * k[size_t(t) * kv + g + size_t(i)];
            w[size_t(t)] = (((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]))) * inv;
            mx = std::max(mx, w[size_t(t)]);
        }
        // The exponentials summed in eight lanes, the rest one by one.
        float lanes[8] = {}, sum = 0.0f;
        for (int32_t t = 0; t < T; ++t) {
            w[size_t(t)] = exp_float(w[size_t(t)] - mx);
            if (t < T / 8 * 8) lanes[t % 8] += w[size_t(t)];
        }
        sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
        for (int32_t t = T / 8 * 8; t < T; ++t) sum += w[size_t(t)];
        for (int32_t t = 0; t < T; ++t) {
            // A value table of unit rows at position t: the head's first output is t's weight.
            std::vector<float> unit(T * kv, 0.0f), out(q.size());
            unit[size_t(t) * kv + g] = 1.0f;
            attention(q.data(), k.data(), unit.data(), T, heads, kv_heads, hd, out.data());
            EXPECT_EQ(w[size_t(t)] / sum, out[size_t(h * hd)]) << "head " << h << ", position " << t;
        }
    }
}
