#pragma once
// Hints to the kernel about pages about to be written.
#include <cstdint>

namespace vivirov {

// Maps the pages that lie wholly within [p, p + n) for writing in one call:
// under a hypervisor each first touch of a small page costs microseconds.
// A hint: where the kernel refuses it (before Linux 5.14, or short of
// memory), the pages come one by one on first touch as before.
void populate_for_writing(void* p, uint64_t n);

} // namespace vivirov
