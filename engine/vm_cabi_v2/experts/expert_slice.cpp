/*
 * Takes the byte size from the GGML block table entry for the given type id.
 */
#include "vm_cabi_v2/experts/expert_slice.h"

#include "vm_cabi_v2/kernels/ggml_blocks.h"

namespace vm {

int vm_block_bytes(unsigned type) { return int(ggml_block(type).bytes); }

} // namespace vm
