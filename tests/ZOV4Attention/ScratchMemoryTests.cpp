// A pass sizes some scratch space for the longest rows it could ever see;
// that space reads as zeros and takes no memory until a pass writes to it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "tests/ZOV4Attention/AttentionModel.h"

using namespace vivirov::test;

namespace {

// Bytes of the pages of [data, data + bytes) that are in memory.
size_t residentBytes(const void* data, size_t bytes) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = uintptr_t(data) / page * page;
    const size_t span = uintptr_t(data) + bytes - start;
    std::vector<unsigned char> in((span + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(start), span, in.data()) != 0) return size_t(-1);
    size_t pages = 0;
    for (unsigned char p : in) pages += p & 1;
    return pages * page;
}

TEST(ScratchMemory, TheWorstCaseBuffersOfAFreshPassTakeNoMemoryAndReadAsZeros) {
    auto f = cpuModel();
    f->ensure_decode_arena_();
    const auto& ring = f->decompress_ring->buffer;
    const auto& keys = f->arena.keys;
    ASSERT_GE(ring.size(), size_t(64) << 20);
    ASSERT_GE(keys.size() * sizeof(float), size_t(64) << 20);
    EXPECT_EQ(residentBytes(ring.data(), ring.size()), 0u);
    EXPECT_EQ(residentBytes(keys.data(), keys.size() * sizeof(float)), 0u);
    for (size_t i : {size_t(0), ring.size() / 2, ring.size() - 1}) EXPECT_EQ(ring[i], 0) << i;
    for (size_t i : {size_t(0), keys.size() / 2, keys.size() - 1}) EXPECT_EQ(keys[i], 0.0f) << i;
}

} // namespace
