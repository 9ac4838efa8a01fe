#pragma once
// The integer products (q8_activations.h) built for AVX-512 VL with VNNI,
// whose byte dot product takes one instruction where AVX2 takes three.
#include "kernel_ops.h"

namespace vm {

// KernelOps::q8_rows of that build, or null when this CPU lacks those features.
decltype(KernelOps::q8_rows) vnni_q8_rows();
// KernelOps::q8_groups of that build, null likewise.
decltype(KernelOps::q8_groups) vnni_q8_groups();

} // namespace vm
