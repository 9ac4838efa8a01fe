/*
 * Maps the whole pages of a range for writing in one madvise call; the hint's result is ignored.
 */
#include "common/page_hints.h"

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14 and later
#endif

namespace vivirov {

void populate_for_writing(void* p, uint64_t n) {
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(p), end = begin + n;
    // Start rounds up, end rounds down: with 4096-byte pages, [5000, 15000) gives only [8192,
    // 12288).
    const uintptr_t lo = (begin + page - 1) / page * page, hi = end / page * page;
    if (lo < hi) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
}

} // namespace vivirov
