#pragma once
// kernels: the kernel tables as a sanitizer sees them.
//
// A thread-sanitized build checks every vector load and store of the
// arithmetic kernels one by one, which makes a decode step mostly checking
// of the same activation vector read again for each weight row; checking
// them access by access also makes these files the slowest of a sanitized
// build to compile. In such a build (VM_KERNELS_CHECKED_BY_RANGE, set by the
// build for the thread sanitizer and for the fuzz tree's address sanitizer)
// the kernel files are compiled without per-access checks, and each table
// entry is reached through a wrapper that declares, once per call, every
// byte the kernel reads and writes. Races between threads on the buffers a
// kernel shares, and buffers too short for a call, are still reported; only
// the inner loops go unwatched. Other builds use the tables as they are.
#include "kernel_ops.h"

namespace vm {

enum class KernelBuild { Portable, Avx2, Avx512 };

#if defined(VM_KERNELS_CHECKED_BY_RANGE)
// The table whose entries declare their buffers and then call raw's, made
// on the first call for a build (raw must outlive it); each build's accessor
// hands this out in place of its raw table.
const KernelOps& checked_kernel_ops(KernelBuild build, const KernelOps& raw);
#else
inline const KernelOps& checked_kernel_ops(KernelBuild, const KernelOps& raw) { return raw; }
#endif

} // namespace vm
