#pragma once
// Committing a model's file mapping ahead of its first pass. The weights are
// mapped, not read, so the first pass after a load would otherwise fault in
// every page of them and wait for the disk wherever the page cache lacks
// them: a fifth of a second for 400 MB on a fast disk, seconds for a large
// model on a slow one.
#include <cstdint>

namespace vivirov {

// "MemAvailable" of /proc/meminfo in bytes, or 0 when it cannot be read.
uint64_t available_memory();

// Bytes of a mapping of `size` bytes worth committing ahead: all of it when
// it takes at most half of the memory the system has available (a larger
// model would push its own first pages out again before the pass reaches
// its last ones), else none.
uint64_t mapping_worth_warming(uint64_t size);

// Commits bytes [at, at + n) of a read-only mapping at `base` (at a multiple
// of the page size) into this process's page tables, reading what the page
// cache lacks, and then reads a byte of every page: on a virtual machine a
// page's first read can cost microseconds even once it is mapped, tens of
// milliseconds over a few hundred megabytes of weights.
void commit_mapping(const uint8_t* base, uint64_t at, uint64_t n);

} // namespace vivirov
