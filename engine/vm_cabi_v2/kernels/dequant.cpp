/*
 * Decodes a tensor of a supported GGML type into floats by picking, per type, a plain copy, the
 * F16 widener or a per-block decoder from the active kernel table. Source advances by block bytes
 * and destination by block elements. The four one-block functions forward to the same table.
 */
#include "dequant.h"

#include <cstring>

#include "ggml_blocks.h"
#include "kernel_ops.h"

namespace vm {

bool dequant_tensor(uint32_t type, const uint8_t* src, float* dst, uint64_t count) {
    if (!ggml_supported(type)) return false;
    const KernelOps& ops = kernel_ops();
    switch (type) {
    case kGgmlF32:
        if (count) std::memcpy(dst, src, count * 4);
        return true;
    case kGgmlF16:
        ops.widen_f16(src, dst, count);
        return true;
    case kGgmlQ4_0:
    case kGgmlQ4_1:
    case kGgmlQ5_1:
        // These three types share one entry that takes the type. Block b starts at b × block bytes
        // in src and fills 32 floats from dst + off.
        for (uint64_t off = 0, b = 0; off < count; off += 32, ++b) ops.deq_small(type, src + b * ggml_block(type).bytes, dst + off);
        return true;
    default: break;
    }
    // Any type reaching here other than Q5_0, Q8_0, Q4_K or Q5_K gets the Q6_K decoder.
    void (*decode)(const uint8_t*, float*) = type == kGgmlQ5_0   ? ops.deq_q5_0
                                             : type == kGgmlQ8_0 ? ops.deq_q8_0
                                             : type == kGgmlQ4_K ? ops.deq_q4_k
                                             : type == kGgmlQ5_K ? ops.deq_q5_k
                                                                 : ops.deq_q6_k;
    const GgmlBlock g = ggml_block(type);
    // For example, a K-quant of 256 elements per block with count 512 makes two calls: b = 0 at
    // off 0, and b = 1 at off 256.
    for (uint64_t off = 0, b = 0; off < count; off += g.elements, ++b) decode(src + b * g.bytes, dst + off);
    return true;
}

void deq_q8_0(const uint8_t* block, float* out) { kernel_ops().deq_q8_0(block, out); }
void deq_q4_k(const uint8_t* block, float* out) { kernel_ops().deq_q4_k(block, out); }
void deq_q5_k(const uint8_t* block, float* out) { kernel_ops().deq_q5_k(block, out); }
void deq_q6_k(const uint8_t* block, float* out) { kernel_ops().deq_q6_k(block, out); }

} // namespace vm
