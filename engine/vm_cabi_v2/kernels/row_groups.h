#pragma once
// Q4_0, Q5_0, Q4_K and Q6_K matrices with their rows in groups of four: a
// layout of our own that the dense CPU step multiplies faster than the
// file's, for the same bytes and the same bits (one core against one
// activation row, Q5_0: 18 -> 23-24 GB/s from memory).
//
// In the file's layout a 512-bit register holds two blocks of one row, and
// each row's scales and fifth bits are fetched and spread on their own. In
// groups, one register holds the same block of four rows: their sixteen
// code bytes side by side, the four scales in one load and the fifth bits
// in two ready-made masks, so every step of unpacking serves four rows.
//
// Q4_K and Q6_K rows are grouped for another reason: a pass reads a tile's
// long rows side by side, several streams that the hardware's prefetchers
// follow poorly; in groups, the four rows' super-blocks s lie side by side
// (576 or 840 bytes), and a pass reads a group front to back (the mix's
// step 1.3-3.4 % faster).
//
// Rows 4g to 4g + 3 form group g, which takes the bytes rows 4g to 4g + 3
// take in the file (a group's rows start where row 4g starts). Within it,
// block b of the four rows, in order:
//   - the four rows' half-precision scales (8 bytes);
//   - Q5_0 only: two 64-bit masks, bit 16r + j of the first holding row r's
//     fifth bit of code j, of the second that of code 16 + j (16 bytes);
//   - the four rows' sixteen code bytes, row r's at 16r (64 bytes).
// Q4_K and Q6_K: super-block s of the four rows, in order, each as in the
// file.
//
// Products against quantised activations are those of the file's layout bit
// for bit (q8_activations.h).
#include <cstdint>

namespace vm {

constexpr uint32_t kQ4_0Grouped = 0x102, kQ5_0Grouped = 0x106, kQ4_KGrouped = 0x10C, kQ6_KGrouped = 0x10E;

constexpr bool grouped_type(uint32_t type) {
    return type == kQ4_0Grouped || type == kQ5_0Grouped || type == kQ4_KGrouped || type == kQ6_KGrouped;
}

// The file's type a grouped type regroups; any other type itself.
constexpr uint32_t ungrouped(uint32_t type) { return grouped_type(type) ? type & 0xFFu : type; }

namespace apex {

// The grouped type the kernels in use multiply `type`'s rows faster as
// (Q4_0, Q5_0, Q4_K, Q6_K), or 0 when there is none.
uint32_t grouped_form(uint32_t type);

// Rows [0, rows) of a Q4_0, Q5_0, Q4_K or Q6_K matrix of k columns (rows a
// multiple of four, k of the type's block) into `out`, as many bytes, in
// groups. False, writing nothing, for another type or shape.
bool group_rows(uint32_t type, const uint8_t* W, int32_t rows, int32_t k, uint8_t* out);

} // namespace apex
} // namespace vm
