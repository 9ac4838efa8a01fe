// The attention building blocks against tables and double-precision
// references written here: FP8 rounding of key-value rows, the YaRN rotary
// tail and attention with per-head sinks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/vm_cabi_v2/kernels/kernel_ops.h"
#include "engine/zov4/zov4_attention.h"

namespace {

using vm::zov4::fp8_kv_quantize;
using vm::zov4::mha_with_sinks;
using vm::zov4::rope_tail;

// Negated, it marks a hidden key in the attention masks below; exp of a score at −infinity is
// exactly 0, so such a key gets no weight.
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- FP8 E4M3 ---------------------------------------------------------------

// The 127 finite magnitudes, code c at index c.
std::vector<double> fp8Codes() {
    std::vector<double> v;
    // Codes below 8 are subnormal steps of 2^-9. Above that, c/8 picks the exponent and c%8 the
    // eighths of the mantissa: c = 8 gives 2^-6, and c = 126 gives 1.75·2^8 = 448.
    for (int c = 0; c <= 126; ++c)
        v.push_back(c < 8 ? c * std::ldexp(1.0, -9) : (1.0 + (c % 8) / 8.0) * std::ldexp(1.0, c / 8 - 7));
    return v;
}

// Nearest code by brute force; on a tie the even code.
double fp8Nearest(double a) {
    // Built on the first call and shared by every later call.
    static const std::vector<double> codes = fp8Codes();
    int best = 0;
    for (int c = 1; c < int(codes.size()); ++c) {
        const double dc = std::fabs(codes[c] - a), db = std::fabs(codes[best] - a);
        // Codes ascend, so a tie can only fall between neighbours c−1 and c. Replacing only when c
        // is even keeps the even one: the midpoint of code 9 (1.125·2^-6) and code 10 (1.25·2^-6)
        // returns code 10.
        if (dc < db || (dc == db && c % 2 == 0)) best = c;
    }
    return codes[best];
}

// Reference rounding of one row: per 64-block power-of-two scale.
std::vector<float> fp8Reference(std::vector<float> row, int width, int rot) {
    // Only the width − rot leading values are rounded, one whole 64-value block at a time. The
    // trailing rot values come back as given.
    for (int b = 0; b < width - rot; b += 64) {
        double amax = 0;
        for (int i = 0; i < 64; ++i) amax = std::max(amax, std::fabs(double(row[b + i])));
        // The scale is the smallest power of two that brings the block maximum to 448 or below,
        // with the maximum floored at 1e-4. For amax 500, log2(500/448) ≈ 0.16 gives scale 2. For
        // amax 448 the scale is 2^0. Any amax up to 448·2^-22 ≈ 1.07e-4 gives 2^-22.
        const double scale = std::exp2(std::ceil(std::log2(std::max(amax, 1e-4) / 448.0)));
        for (int i = 0; i < 64; ++i) {
            const double f = std::clamp(row[b + i] / scale, -448.0, 448.0);
            // The magnitude is rounded and the sign then restored, so negatives mirror positives
            // and ties go to the even code on both sides.
            const double v = fp8Nearest(std::fabs(f));
            row[b + i] = float(scale * (f < 0 ? -v : v));
        }
    }
    return row;
}

// Every code and every midpoint between neighbours, at scale 1 (each block
// holds 448, so its scale is 2^0) and at scale 2^-5, both signs.
TEST(Fp8KvQuantize, EveryCodeAndMidpoint) {
    // The inputs interleave the 127 codes with the 126 midpoints between neighbours, 253 values in
    // all. Each midpoint expects its even neighbour, as fp8Nearest picks.
    const std::vector<double> codes = fp8Codes();
    std::vector<double> inputs, expected;
    for (int c = 0; c <= 126; ++c) {
        inputs.push_back(codes[c]);
        expected.push_back(codes[c]);
        if (c < 126) {
            inputs.push_back((codes[c] + codes[c + 1]) / 2);
            expected.push_back(codes[c % 2 == 0 ? c : c + 1]);
        }
    }
    for (const double scale : {1.0, std::ldexp(1.0, -5)}) {
        for (const double sign : {1.0, -1.0}) {
            // Slot 0 of each block holds 448·scale, which pins the block maximum and so the scale.
            // That leaves 63 slots per chunk: chunks start at 0, 63, 126, 189 and 252, and the
            // last holds a single value.
            for (size_t at = 0; at < inputs.size(); at += 63) {
                std::vector<float> row(128, 0.0f); // 64 rounded, 64-wide tail
                // At scale 2^-5 the block maximum is 14, and 14/448 is exactly 2^-5. The kernel's
                // scale therefore equals the factor the expectations are multiplied by.
                row[0] = float(448 * scale);
                const size_t n = std::min<size_t>(63, inputs.size() - at);
                for (size_t i = 0; i < n; ++i) row[1 + i] = float(sign * inputs[at + i] * scale);
                // Width 128 with a 64-wide tail leaves exactly one block to round.
                fp8_kv_quantize(row.data(), 128, 64, 1);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(row[1 + i], float(sign * expected[at + i] * scale))
                        << "input " << inputs[at + i] << " scale " << scale;
            }
        }
    }
}

TEST(Fp8KvQuantize, NamedValues) {
    struct Case {
        float in, blockMax, out;
    } cases[] = {
        {1.0625f, 448.0f, 1.0f},   // tie below goes to the even code
        {1.1875f, 448.0f, 1.25f},  // tie above goes to the even code
        {500.0f, 500.0f, 512.0f},  // scale 2: 250 → 256 (code 1.0·2^7)
        {448.0f, 448.0f, 448.0f},  // code 126
        {-0.001f, 448.0f, -0.001953125f}, // subnormal: 0.512 steps of 2^-9 → code 1
        {0.0009765625f, 448.0f, 0.0f},     // half a subnormal step: tie → code 0
    };
    for (const Case& c : cases) {
        std::vector<float> row(128, 0.0f);
        // row[0] fixes the block maximum and hence the scale. The other block values are 0 apart
        // from the input, so only the input is checked.
        row[0] = c.blockMax;
        row[1] = c.in;
        fp8_kv_quantize(row.data(), 128, 64, 1);
        EXPECT_EQ(row[1], c.out) << c.in;
    }
}

TEST(Fp8KvQuantize, TinyBlockUsesSmallestScale) {
    std::vector<float> row(128);
    // The first block's largest magnitude, about 1.05e-4 at i = 62, lies just above the 1e-4 floor
    // but below 448·2^-22 ≈ 1.07e-4, so its scale is 2^-22.
    for (int i = 0; i < 128; ++i) row[i] = float((i % 7 - 3) * 3.3e-5 + i * 1e-7);
    const std::vector<float> before = row;
    fp8_kv_quantize(row.data(), 128, 64, 1);
    const double scale = std::ldexp(1.0, -22);
    for (int i = 0; i < 64; ++i) {
        const double f = before[i] / scale;
        EXPECT_EQ(row[i], float(scale * (f < 0 ? -1 : 1) * fp8Nearest(std::fabs(f)))) << i;
    }
    // The second half is the rotary tail and must come back bit for bit.
    for (int i = 64; i < 128; ++i) EXPECT_EQ(row[i], before[i]);
}

TEST(Fp8KvQuantize, RandomRowsMatchReference) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
    std::uniform_int_distribution<int> expo(-20, 12);
    const int width = 512, rot = 64, rows = 6;
    std::vector<float> data(size_t(width) * rows);
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < width; b += 64) {
            // Exponents down to −20 put some block maxima below the 1e-4 floor, and exponents up
            // to 12 give large scales.
            const int e = expo(rng); // one magnitude per block
            for (int i = 0; i < 64; ++i) data[size_t(r) * width + b + i] = std::ldexp(mant(rng), e);
        }
    std::vector<float> got = data;
    // Width 512 minus rot 64 leaves seven rounded blocks per row. The eighth block is the tail.
    fp8_kv_quantize(got.data(), width, rot, rows);
    for (int r = 0; r < rows; ++r) {
        const std::vector<float> row(data.begin() + r * width, data.begin() + (r + 1) * width);
        const std::vector<float> want = fp8Reference(row, width, rot);
        for (int i = 0; i < width; ++i) ASSERT_EQ(got[size_t(r) * width + i], want[i]) << r << ":" << i;
        for (int i = width - rot; i < width; ++i) ASSERT_EQ(got[size_t(r) * width + i], row[i]);
    }
}

// Rows are only rounded when the unrotated part is a positive multiple of 64.
TEST(Fp8KvQuantize, UnroundedShapesLeaveRowsAlone) {
    struct Case {
        int width, rot;
        bool changes;
    } cases[] = {{512, 64, true}, {512, 60, false}, {64, 64, false}, {64, 0, true},
                 {100, 0, false}, {128, -1, false}, {32, 64, false}};
    for (const Case& c : cases) {
        // max(width, 1) keeps the buffer non-empty; the buffer holds two rows.
        std::vector<float> row(size_t(std::max(c.width, 1)) * 2);
        for (size_t i = 0; i < row.size(); ++i) row[i] = 0.1f + 0.0123f * float(i);
        const std::vector<float> before = row;
        fp8_kv_quantize(row.data(), c.width, c.rot, 2);
        EXPECT_EQ(row != before, c.changes) << c.width << "/" << c.rot;
    }
}

// ---- Rotary tail -----------------------------------------------------------

struct Yarn {
    // Mode 0 pairs adjacent values 2i and 2i+1. Any other mode pairs value i with i + rot/2, as
    // ropeReference shows.
    int rot = 64, mode = 2, origCtx = 4096;
    float base = 10000.0f, freqScale = 1.0f, betaFast = 32.0f, betaSlow = 1.0f;
};

// Double-precision rotation of one row at position p, with ext = attn = 1.
std::vector<double> ropeReference(const std::vector<float>& row, int width, double p, const Yarn& y) {
    // The copy lets the width − rot leading values pass through unchanged.
    std::vector<double> out(row.begin(), row.end());
    const int rot = y.rot, pairs = rot / 2, keep = width - rot;
    if (pairs == 0) return out;
    // With the defaults, corr(32) ≈ 10.47 and corr(1) ≈ 22.51. That gives low = 10, high = 23 and
    // span = 13.
    auto corr = [&](double b) { return rot * std::log(y.origCtx / (2 * M_PI * b)) / (2 * std::log(y.base)); };
    const double low = std::max(0.0, std::floor(corr(y.betaFast)));
    const double high = std::min(double(rot - 1), std::ceil(corr(y.betaSlow)));
    // The floor of 0.001 keeps the division finite when high ≤ low.
    const double span = std::max(high - low, 0.001);
    // freqScale 1 gives exactly 1. freqScale 0.25 gives 1 + 0.1·ln 4 ≈ 1.1386.
    const double mag = 1 + 0.1 * std::log(1 / double(y.freqScale));
    for (int i = 0; i < pairs; ++i) {
        const double extrap = p * std::pow(double(y.base), -2.0 * i / rot);
        // Pairs up to low keep ramp 1 and the unscaled angle. Pairs from low + span onward take
        // the angle times freqScale. Pairs in between blend the two: with the defaults, pair 16
        // takes 6/13 of the scaled angle and 7/13 of the unscaled one.
        const double ramp = 1 - std::clamp((i - low) / span, 0.0, 1.0);
        const double theta = y.freqScale * extrap * (1 - ramp) + extrap * ramp;
        const int i0 = keep + (y.mode == 0 ? 2 * i : i), i1 = keep + (y.mode == 0 ? 2 * i + 1 : i + pairs);
        const double x0 = row[i0], x1 = row[i1];
        out[i0] = (x0 * std::cos(theta) - x1 * std::sin(theta)) * mag;
        out[i1] = (x0 * std::sin(theta) + x1 * std::cos(theta)) * mag;
    }
    return out;
}

std::vector<float> rope(const std::vector<float>& in, int width, int rowsPerToken, const std::vector<int>& pos,
                        const Yarn& y) {
    // Filled with −7, so any value the kernel leaves unwritten, the unrotated part included,
    // differs from the reference.
    std::vector<float> out(in.size(), -7.0f);
    // Each token has one position, and its rowsPerToken consecutive rows share it. The two 1.0f
    // arguments are the factors the reference fixes at 1.
    rope_tail(out.data(), in.data(), pos.data(), width, rowsPerToken, int64_t(pos.size()), y.rot, y.mode,
              y.origCtx, y.base, y.freqScale, 1.0f, 1.0f, y.betaFast, y.betaSlow);
    return out;
}

// Deterministic per seed and uniform in [−1, 1).
std::vector<float> randomRow(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

TEST(RopeTail, PositionZeroWithoutScalingCopiesExactly) {
    for (const int mode : {0, 2}) {
        Yarn y;
        y.mode = mode;
        const std::vector<float> in = randomRow(3 * 128, 1);
        // At position 0 every angle is 0, and freqScale 1 makes the factor 1. So cos is 1, sin is
        // 0, and all three rows must come back bit for bit.
        EXPECT_EQ(rope(in, 128, 3, {0}, y), in) << "mode " << mode;
    }
}

TEST(RopeTail, FactorFourScalesMagnitude) {
    Yarn y;
    y.freqScale = 0.25f;
    const std::vector<float> in = randomRow(128, 2);
    const std::vector<float> out = rope(in, 128, 1, {0}, y);
    const double mag = 1 + 0.1 * std::log(4.0);
    EXPECT_NEAR(mag, 1.1386, 1e-4);
    // Position 0 makes the rotation the identity, so the tail is only multiplied by the magnitude
    // factor.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], in[i]);
    for (int i = 64; i < 128; ++i) EXPECT_NEAR(out[i], in[i] * mag, 1e-6) << i;
}

// Ramp boundaries, both pairings, whole-row and empty tails, several tokens
// and rows per token, against the double reference.
TEST(RopeTail, MatchesReference) {
    struct Case {
        int width, rowsPerToken, rot, mode;
        float freqScale;
    } cases[] = {{128, 2, 64, 2, 1.0f}, {128, 2, 64, 2, 0.25f}, {128, 1, 64, 0, 0.25f},
                 {64, 3, 64, 2, 0.25f}, {64, 1, 0, 2, 1.0f},    {96, 2, 32, 0, 0.5f}};
    const std::vector<int> positions = {0, 1, 7, 130, 299};
    for (const Case& c : cases) {
        Yarn y;
        y.rot = c.rot;
        y.mode = c.mode;
        y.freqScale = c.freqScale;
        const size_t rowCount = positions.size() * c.rowsPerToken;
        const std::vector<float> in = randomRow(rowCount * c.width, 3);
        const std::vector<float> out = rope(in, c.width, c.rowsPerToken, positions, y);
        for (size_t r = 0; r < rowCount; ++r) {
            const std::vector<float> row(in.begin() + r * c.width, in.begin() + (r + 1) * c.width);
            // Row r belongs to token r / rowsPerToken: with two rows per token, rows 6 and 7 take
            // position 130.
            const std::vector<double> want = ropeReference(row, c.width, positions[r / c.rowsPerToken], y);
            for (int i = 0; i < c.width; ++i)
                ASSERT_NEAR(out[r * c.width + i], want[i], 2e-4)
                    << "width " << c.width << " rot " << c.rot << " mode " << c.mode << " row " << r << " i " << i;
        }
    }
}

// A thread's calls reuse the previous call's table when nothing it depends on
// changed: any sequence of calls gives the bits of a fresh table and of the
// portable rotation, and an odd rotation width leaves its last value as it
// was.
TEST(RopeTail, RepeatedCallsGiveTheBitsOfAFreshTable) {
    struct Call {
        int width, pos, rot;
        float freqScale, base;
    } calls[] = {{128, 5, 64, 1.0f, 1e4f}, {128, 5, 64, 1.0f, 1e4f}, {128, 6, 64, 1.0f, 1e4f},
                 {128, 6, 64, 0.5f, 1e4f}, {128, 6, 64, 0.5f, 5e4f}, {96, 6, 64, 0.5f, 5e4f},
                 {96, 6, 33, 0.5f, 5e4f},  {96, 6, 44, 0.5f, 5e4f}, {128, 5, 64, 1.0f, 1e4f}};
    for (const Call& c : calls) {
        const int rows = 3;
        const std::vector<float> in = randomRow(size_t(rows * c.width), uint32_t(c.pos));
        // The table holds rot + 1 floats and is built by rope_table from the same arguments as the
        // rope_tail call.
        std::vector<float> got(in.size(), -7.0f), want(in.size(), -7.0f), table(size_t(c.rot + 1));
        // This is one token at c.pos over three rows in mode 2. The constants 4096, 32.0f and 1.0f
        // equal the Yarn defaults.
        rope_tail(got.data(), in.data(), &c.pos, c.width, rows, 1, c.rot, 2, 4096, c.base, c.freqScale, 1.0f, 1.0f,
                  32.0f, 1.0f);
        vm::zov4::rope_table(table.data(), c.pos, c.width, c.rot, 4096, c.base, c.freqScale, 1.0f, 1.0f, 32.0f, 1.0f);
        vm::zov4::rope_rows(want.data(), in.data(), table.data(), c.width, rows, c.rot, 2);
        // memcmp over the floats demands identical bits, not closeness.
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * 4), 0) << c.width << " " << c.pos << " " << c.rot;
        // The vector rotation keeps the portable one's bits.
        std::vector<float> plain(in.size(), -7.0f);
        vm::force_portable_kernels(true);
        vm::zov4::rope_rows(plain.data(), in.data(), table.data(), c.width, rows, c.rot, 2);
        // Switched back off at once, so later iterations and tests run the default kernels.
        vm::force_portable_kernels(false);
        EXPECT_EQ(std::memcmp(plain.data(), want.data(), got.size() * 4), 0) << c.width << " " << c.rot;
        // With rot 33 the tail holds 16 pairs plus one leftover value, the last of each row, which
        // must equal its input.
        if (c.rot % 2 == 1) {
            for (int r = 0; r < rows; ++r) EXPECT_EQ(got[size_t((r + 1) * c.width - 1)], in[size_t((r + 1) * c.width - 1)]);
        }
    }
}

// ---- Attention with sinks --------------------------------------------------

std::vector<double> mhaReference(const std::vector<float>& q, const std::vector<float>& k,
                                 const std::vector<float>& mask, const std::vector<float>& sinks, int d,
                                 int heads, int nq, int nk, double scale) {
    // The output starts at zero, so a (t, h) that is skipped below stays zero.
    std::vector<double> out(size_t(nq) * heads * d, 0.0);
    for (int t = 0; t < nq; ++t)
        for (int h = 0; h < heads; ++h) {
            std::vector<double> s(nk);
            // The sink enters only the maximum and the denominator. It has no value row, so a
            // larger sink takes weight from every key.
            double m = sinks.empty() ? -INFINITY : sinks[h];
            for (int j = 0; j < nk; ++j) {
                double dot = 0;
                // q is laid out as token, head, channel. Each key row j is shared by all heads and
                // is used again as the value row.
                for (int c = 0; c < d; ++c) dot += double(q[(size_t(t) * heads + h) * d + c]) * k[size_t(j) * d + c];
                // The mask is indexed by query and key only, so every head uses the same mask.
                s[j] = scale * dot + (mask.empty() ? 0.0 : mask[size_t(t) * nk + j]);
                m = std::max(m, s[j]);
            }
            // m is −infinity only when no sink is given and there are no keys or every key is
            // masked. Skipping leaves that row at zero.
            if (!std::isfinite(m)) continue;
            // Subtracting m keeps every exponent at or below 0.
            double den = sinks.empty() ? 0 : std::exp(sinks[h] - m);
            for (int j = 0; j < nk; ++j) den += std::exp(s[j] - m);
            for (int j = 0; j < nk; ++j)
                for (int c = 0; c < d; ++c)
                    out[(size_t(t) * heads + h) * d + c] += std::exp(s[j] - m) / den * k[size_t(j) * d + c];
        }
    return out;
}

TEST(MhaWithSinks, MatchesReference) {
    struct Case {
        const char* name;
        int nk;
        bool sinks, causalMask;
        float sinkValue;
    } cases[] = {{"plain softmax", 9, false, false, 0},  {"sinks", 9, true, false, 0.7f},
                 {"sinks and mask", 9, true, true, -0.3f}, {"beyond the stack row", 700, true, true, 1.5f}};
    const int d = 64, heads = 3, nq = 4;
    for (const Case& c : cases) {
        const std::vector<float> q = randomRow(size_t(nq) * heads * d, 11);
        const std::vector<float> k = randomRow(size_t(c.nk) * d, 12);
        std::vector<float> mask, sinks;
        if (c.causalMask) {
            mask.assign(size_t(nq) * c.nk, 0.0f);
            for (int t = 0; t < nq; ++t)
                for (int j = c.nk - nq + t + 1; j < c.nk; ++j) mask[size_t(t) * c.nk + j] = -kInf;
        }
        // The three heads get sinks s, −s and 2s.
        if (c.sinks) sinks = {c.sinkValue, -c.sinkValue, 2 * c.sinkValue};
        std::vector<float> out(size_t(nq) * heads * d, 99.0f);
        // One buffer is passed as both keys and values, as the reference assumes.
        mha_with_sinks(q.data(), k.data(), k.data(), mask.empty() ? nullptr : mask.data(),
                       sinks.empty() ? nullptr : sinks.data(), out.data(), d, heads, nq, c.nk, 0.125f);
        const std::vector<double> want = mhaReference(q, k, mask, sinks, d, heads, nq, c.nk, 0.125);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], want[i], 2e-6) << c.name << " " << i;
    }
}

TEST(MhaWithSinks, ZeroRowsWhenNothingIsAttended) {
    const int d = 64, heads = 2, nk = 5;
    const std::vector<float> q = randomRow(size_t(heads) * d, 21);
    const std::vector<float> k = randomRow(size_t(nk) * d, 22);
    const std::vector<float> allHidden(nk, -kInf);
    // In the reference, a 1e30 sink makes m = 1e30, den = 1 and every key weight exp(s − 1e30) =
    // 0. All keys masked with sink 0.5 gives m = 0.5 and zero key weights. All masked without
    // sinks leaves m at −infinity. No keys with a sink gives den = 1 and no terms.
    const std::vector<float> hugeSinks = {1e30f, 1e30f}, sinks = {0.5f, 0.5f};
    struct Case {
        const char* name;
        const float* mask;
        const float* sinks;
        int nk;
        double tolerance;
    } cases[] = {{"huge sink", nullptr, hugeSinks.data(), nk, 0.0},
                 {"all masked with sinks", allHidden.data(), sinks.data(), nk, 0.0},
                 {"all masked without sinks", allHidden.data(), nullptr, nk, 0.0},
                 {"no keys", nullptr, sinks.data(), 0, 0.0}};
    for (const Case& c : cases) {
        std::vector<float> out(size_t(heads) * d, 99.0f);
        mha_with_sinks(q.data(), k.data(), k.data(), c.mask, c.sinks, out.data(), d, heads, 1, c.nk, 0.125f);
        // Exact zeros are required. out starts at 99, so a row the kernel skips writing also
        // fails.
        for (float x : out) ASSERT_EQ(x, 0.0f) << c.name;
    }
}

} // namespace
