#include "vm_v2/mapping_warmth.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace vivirov {

namespace {

#ifdef MADV_POPULATE_READ
constexpr int kPopulateRead = MADV_POPULATE_READ;
#else
constexpr int kPopulateRead = 22; // Linux 5.14 and later
#endif

} // namespace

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

uint64_t mapping_worth_warming(uint64_t size) { return size <= available_memory() / 2 ? size : 0; }

void commit_mapping(const uint8_t* base, uint64_t at, uint64_t n) {
    if (n == 0) return;
    // Whole ranges at once where the kernel can (5.14 and later); the reads
    // below fault in whatever it did not.
    (void)madvise(const_cast<uint8_t*>(base) + at, n, kPopulateRead);
    static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint8_t sink = 0;
    for (uint64_t o = at; o < at + n; o += page) sink ^= *reinterpret_cast<const volatile uint8_t*>(base + o);
    (void)sink;
}

} // namespace vivirov
