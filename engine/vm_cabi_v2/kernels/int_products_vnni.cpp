/*
 * Compiles the shared integer-product body with AVX-512 VL and VNNI enabled for this file's
 * functions only, inside namespace kernels_vnni. It then hands out that body's q8_rows and
 * q8_groups only when the running CPU reports every feature the body was compiled for. On targets
 * other than x86-64, both getters return null.
 */
#include "int_products_vnni.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vm_cabi/half.h"

#if defined(__x86_64__)
#include "ask_lines.h"
#include "row_groups.h"
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512dq,avx512vl,avx512vnni"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c,avx512f,avx512bw,avx512dq,avx512vl,avx512vnni")
// GCC 12's own 512-bit intrinsics trip its uninitialised-value warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace vm {
namespace kernels_vnni {
// Defined only around this include, so the setting does not reach the integer-product body or
// later includes.
#define KERNEL_BODY_AVX2 1
#include "load_half.inc"
#undef KERNEL_BODY_AVX2
#define INT_PRODUCTS_ISA 2
#include "int_products_body.inc"
#undef INT_PRODUCTS_ISA
} // namespace kernels_vnni
} // namespace vm
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

namespace vm {
decltype(KernelOps::q8_rows) vnni_q8_rows() {
    // Initialises the CPU feature data that __builtin_cpu_supports reads, which matters if this
    // runs before static constructors.
    __builtin_cpu_init();
    const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                     __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                     __builtin_cpu_supports("avx512vnni");
    return has ? kernels_vnni::int_products::q8_rows : nullptr;
}
decltype(KernelOps::q8_groups) vnni_q8_groups() {
    // Tied to the same check, so q8_groups is set exactly when q8_rows is.
    return vnni_q8_rows() ? kernels_vnni::int_products::q8_groups : nullptr;
}
} // namespace vm
#else
namespace vm {
decltype(KernelOps::q8_rows) vnni_q8_rows() { return nullptr; }
decltype(KernelOps::q8_groups) vnni_q8_groups() { return nullptr; }
} // namespace vm
#endif
