#include "vm_v2/mapping_warmth.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

namespace vivirov {

namespace {

#ifdef MADV_POPULATE_READ
constexpr int kPopulateRead = MADV_POPULATE_READ;
#else
constexpr int kPopulateRead = 22; // Linux 5.14 and later
#endif

// "MemAvailable" of /proc/meminfo in bytes, or 0 when it cannot be read.
uint64_t available_memory() {
    FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
    std::fclose(f);
    return uint64_t(kib) * 1024u;
}

} // namespace

uint64_t mapping_worth_warming(uint64_t size) { return size <= available_memory() / 2 ? size : 0; }

bool commit_mapping(const uint8_t* base, uint64_t at, uint64_t n) {
    return n == 0 || madvise(const_cast<uint8_t*>(base) + at, n, kPopulateRead) == 0;
}

} // namespace vivirov
