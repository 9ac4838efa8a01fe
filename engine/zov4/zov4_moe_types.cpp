/*
 * Finds one expert's weights inside a fused tensor: slice_bytes sizes an ff × n_embd slice in the
 * tensor's block encoding, and slice offsets by expert index.
 */
#include "zov4/zov4_moe_types.h"

#include "vm_cabi_v2/kernels/ggml_blocks.h"

namespace vm::zov4 {

uint64_t FusedExperts::slice_bytes(int p) const {
    if (!t[p]) return 0;
    const GgmlBlock b = ggml_block(t[p]->type);
    // With 32-element blocks of 34 bytes, 1024 elements take 32 × 34 = 1088 bytes; an encoding
    // with zero elements per block yields 0.
    return b.elements ? uint64_t(ff * n_embd) / b.elements * b.bytes : 0;
}

const uint8_t* FusedExperts::slice(int p, int expert) const {
    return t[p] && t[p]->data ? t[p]->data + uint64_t(expert) * slice_bytes(p) : nullptr;
}

} // namespace vm::zov4
