/*
 * Rewrites Q4_0, Q5_0, Q4_K and Q6_K matrices into the four-row grouped layout, and names a
 * grouped type only when the kernel table in use has a group kernel. group_rows checks the type
 * and shape first. It then either interleaves whole super-blocks (Q4_K, Q6_K) or rebuilds each
 * block of four rows as scales, fifth-bit masks and code bytes. Each group fills exactly the bytes
 * its four rows took.
 */
#include "row_groups.h"

#include <cstring>

#include "ggml_blocks.h"
#include "kernel_ops.h"

namespace vm::apex {

uint32_t grouped_form(uint32_t type) {
    // Without a group kernel no grouped type is offered, so callers keep the file's layout.
    if (!kernel_ops().q8_groups) return 0;
    switch (type) {
    case kGgmlQ4_0: return kQ4_0Grouped;
    case kGgmlQ5_0: return kQ5_0Grouped;
    case kGgmlQ4_K: return kQ4_KGrouped;
    case kGgmlQ6_K: return kQ6_KGrouped;
    default: return 0;
    }
}

namespace {

bool regroupable(uint32_t type) {
    return type == kGgmlQ4_0 || type == kGgmlQ5_0 || type == kGgmlQ4_K || type == kGgmlQ6_K;
}

// Super-blocks s of a group's four rows side by side.
void group_super_blocks(const uint8_t* W, int32_t rows, size_t row, size_t super, uint8_t* out) {
    // Group g starts at 4g·row, and super-block s of row r lands in slot 4s + r, so slots 0-3 hold
    // super-block 0 of rows 4g to 4g + 3.
    const size_t per_row = row / super;
    for (int32_t g = 0; g < rows / 4; ++g)
        for (size_t s = 0; s < per_row; ++s)
            for (size_t r = 0; r < 4; ++r)
                std::memcpy(out + size_t(g) * 4 * row + (4 * s + r) * super, W + (size_t(g) * 4 + r) * row + s * super,
                            super);
}

} // namespace

bool group_rows(uint32_t type, const uint8_t* W, int32_t rows, int32_t k, uint8_t* out) {
    if (!regroupable(type) || !W || !out || rows < 4 || rows % 4 || k < 1) return false;
    const GgmlBlock geometry = ggml_block(type);
    if (size_t(k) % geometry.elements) return false;
    const size_t block = geometry.bytes, nb = size_t(k) / geometry.elements, row = nb * block;
    // For the K types a block is a whole super-block, so they move unchanged.
    if (type == kGgmlQ4_K || type == kGgmlQ6_K) {
        group_super_blocks(W, rows, row, block, out);
        return true;
    }
    const bool fifth = type == kGgmlQ5_0;
    for (int32_t g = 0; g < rows / 4; ++g)
        for (size_t b = 0; b < nb; ++b) {
            // Group block b takes 4·block bytes. For Q4_0, 4 × 18 = 8 scale bytes + 64 code bytes;
            // for Q5_0, 4 × 22 = 8 + 16 mask bytes + 64.
            uint8_t* o = out + size_t(g) * 4 * row + b * 4 * block;
            uint64_t low = 0, high = 0;
            for (size_t r = 0; r < 4; ++r) {
                const uint8_t* src = W + (size_t(g) * 4 + r) * row + b * block;
                std::memcpy(o + 2 * r, src, 2);
                if (fifth) {
                    uint32_t bits;
                    // The low 16 bits hold the fifth bits of codes 0-15 and go to row r's field of
                    // the first mask; the high 16 bits hold codes 16-31 and go to the second.
                    std::memcpy(&bits, src + 2, 4);
                    low |= uint64_t(bits & 0xFFFFu) << (16 * r);
                    high |= uint64_t(bits >> 16) << (16 * r);
                }
                std::memcpy(o + (fifth ? 24 : 8) + 16 * r, src + (fifth ? 6 : 2), 16);
            }
            if (fifth) {
                std::memcpy(o + 8, &low, 8);
                std::memcpy(o + 16, &high, 8);
            }
        }
    return true;
}

} // namespace vm::apex
