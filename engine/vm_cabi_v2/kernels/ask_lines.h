#pragma once
// Hints that bring a span of weights into the first-level cache ahead of a
// pass. A hint never faults, so a span may reach past a matrix's rows.
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace vm {

// Every line that holds a byte of [p, p + bytes).
inline void ask_lines_covering(const uint8_t* p, size_t bytes) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    for (uintptr_t line = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63); line < end; line += 64)
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

// Every line that begins in [p, p + bytes): spans laid end to end ask for
// each line once (the line a span starts in is the last one's).
inline void ask_lines_beginning_in(const uint8_t* p, size_t bytes) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    for (uintptr_t line = (reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63); line < end; line += 64)
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

} // namespace vm
