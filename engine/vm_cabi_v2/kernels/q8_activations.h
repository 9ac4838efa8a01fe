#pragma once
// Activations quantised to eight bits per block of 32, for the integer
// products of the block types (Q4_0, Q4_1, Q5_0, Q5_1, Q8_0, Q4_K, Q6_K).
//
// Multiplying those weights by single-precision activations costs more
// arithmetic per weight (each code widened to a float) than a core can do at
// the speed memory delivers them, or, against many activation rows at once
// (a prompt's chunk), more than byte dot products need. With the activations
// quantised once per product, a block's codes meet them in byte dot
// products, and only one single-precision step per eight codes (Q8_0: per
// block) is left.
//
// Quantising a block of 32 values x: amax = the largest |x| (compared as bit
// patterns, so NaN sorts above infinity and every build agrees), d = amax /
// 127, id = 1 / d (0 when d is not positive), q[i] = x[i] × id clamped to
// [−127, 127] (NaN to 127) and rounded to nearest, ties to even.
//
// The product of a weight row and a quantised activation row, with c the
// block's codes (Q4_0: nibble − 8; Q5_0: five bits − 16; Q4_1, Q5_1: the
// unsigned code), dw the block's half-precision scale and P[L] the exact
// integer Σ c[4L + i] × q[4L + i] over i < 4:
//   - Q4_1 and Q5_1: sixteen single-precision lanes start at 0; block b goes
//     to lanes 8·(b mod 2) + L for L < 8, lane L as acc = fma(dw × d, P[L],
//     acc). With t[L] = acc[L] + acc[8 + L], the result is ((t0 + t1) + (t2 +
//     t3)) + ((t4 + t5) + (t6 + t7)), plus their minimum term, summed over
//     the blocks in order in single precision as fma(m, d × Σq, ·) from 0.
//   - Q4_0 and Q5_0 fold each block's halves first: eight lanes start at 0;
//     block b goes to lanes 4·(b mod 2) + L for L < 4, lane L as acc =
//     fma(dw × d, P[L] + P[L + 4], acc). With t[L] = acc[L] + acc[4 + L],
//     the result is (t0 + t1) + (t2 + t3).
//
// Q8_0: one single-precision total from 0, block by block in order, acc =
// fma(dw × d, S, acc) with S the block's exact Σ c[i] × q[i] over its 32
// signed codes c.
//
// Q4_K and Q6_K take the same lanes, their super-block's groups of 32 in
// order. Q4_K: the unsigned codes with the factor (d × scale) × d per group;
// its minima go to eight lanes of their own, lane j taking fma(dmin ×
// minimum, d × Σq, ·) of group j of every super-block in order, and their sum
// ((m0 + m1) + (m2 + m3)) + ((m4 + m5) + (m6 + m7)) is taken from the
// result. Q6_K: codes − 32, lanes 0-3 and 4-7 of a group with the factors
// (d × scale) × d of its two sixteens.
//
// Every build gives the same bits, whatever rows and activation rows it takes
// together.
#include <cstdint>

#include "row_groups.h"

namespace vm {

struct Q8Act {
    int8_t q[32];
    int32_t neg_lane_sums[8]; // −(q[4L] + … + q[4L + 3]): the codes' offsets in one step
    float d;
    float d_sum; // d × Σq
    int32_t sum; // Σq
};

// Whether `type` is multiplied against quantised activations (with Q4_0 and
// Q5_0 rows in groups of four, row_groups.h).
constexpr bool q8_activation_type(uint32_t type) {
    return type == 2 || type == 3 || type == 6 || type == 7 || type == 8 || type == 12 || type == 14 ||
           grouped_type(type);
}

} // namespace vm
