#include "row_groups.h"

#include <cstring>

#include "ggml_blocks.h"
#include "kernel_ops.h"

namespace vm::apex {

uint32_t grouped_form(uint32_t type) {
    if (!kernel_ops().q8_groups) return 0;
    return type == kGgmlQ4_0 ? kQ4_0Grouped : type == kGgmlQ5_0 ? kQ5_0Grouped : 0;
}

bool group_rows(uint32_t type, const uint8_t* W, int32_t rows, int32_t k, uint8_t* out) {
    if ((type != kGgmlQ4_0 && type != kGgmlQ5_0) || !W || !out || rows < 4 || rows % 4 || k < 32 || k % 32) return false;
    const bool fifth = type == kGgmlQ5_0;
    const size_t block = ggml_block(type).bytes, nb = size_t(k) / 32, row = nb * block;
    for (int32_t g = 0; g < rows / 4; ++g)
        for (size_t b = 0; b < nb; ++b) {
            uint8_t* o = out + size_t(g) * 4 * row + b * 4 * block;
            uint64_t low = 0, high = 0;
            for (size_t r = 0; r < 4; ++r) {
                const uint8_t* src = W + (size_t(g) * 4 + r) * row + b * block;
                std::memcpy(o + 2 * r, src, 2);
                if (fifth) {
                    uint32_t bits;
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
