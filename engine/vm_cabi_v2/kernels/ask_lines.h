#pragma once
// Hints that bring spans of weights into the caches ahead of a pass. A hint
// never faults, so a span may reach past a matrix's rows.
#include <cstddef>
#include <cstdint>

namespace vm {

// One line into the first-level (T0) or second-level (T1) cache. Written as
// volatile assembly: GCC deletes a loop of prefetch builtins that computes
// nothing else when it is inlined behind a run-time branch, and the hints
// were silently gone.
inline void ask_line_t0(uintptr_t line) { asm volatile("prefetcht0 (%0)" : : "r"(line)); }
inline void ask_line_t1(uintptr_t line) { asm volatile("prefetcht1 (%0)" : : "r"(line)); }

// Every line that holds a byte of [p, p + bytes).
inline void ask_lines_covering(const uint8_t* p, size_t bytes) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    for (uintptr_t line = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63); line < end; line += 64) ask_line_t0(line);
}

// Every line that begins in [p, p + bytes): spans laid end to end ask for
// each line once (the line a span starts in is the last one's).
inline void ask_lines_beginning_in(const uint8_t* p, size_t bytes) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    for (uintptr_t line = (reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63); line < end; line += 64) ask_line_t0(line);
}

// How far ahead of its loads a pass over weight rows asks for them.
constexpr size_t kRowsAhead = 8192;

// A pass that reads a run of short rows laid end to end a column of blocks at
// a time, all rows together, hops between rows, which the hardware's
// prefetchers follow poorly: asked for one row at a time, the weights came
// late and a core streamed them from memory at about two thirds of the speed
// it multiplies them from its caches. So the pass asks for the run in memory
// order instead: at each step, the `bytes` of the run that lie kRowsAhead
// beyond the `done` bytes its steps so far stand for. Past the run the hints
// reach into the rows that follow, which its next pass reads.
inline void ask_run_ahead(const uint8_t* run, size_t done, size_t bytes) {
    ask_lines_beginning_in(run + kRowsAhead + done, bytes);
}

// A pass that reads its rows front to back, one stream (rows in groups,
// row_groups.h), asks for the bytes kStreamAhead beyond the `done` bytes its
// steps so far stand for: nearer than kRowsAhead. Over Q4_K and Q6_K rows in
// groups, against 4096 bytes the mix's step was 0.5 % slower at 8192, 1.3 %
// at 16384 or asking for the next run (ask_next_run), 3.5 % without hints,
// and as fast but less steadily at 2048.
constexpr size_t kStreamAhead = 4096;

inline void ask_stream_ahead(const uint8_t* run, size_t done, size_t bytes) {
    ask_lines_beginning_in(run + kStreamAhead + done, bytes);
}

// A pass over rows too long for one run to fit that distance asks for the
// run after its own instead, in memory order as it goes (`done` bytes of its
// steps standing for as many of that run's), into the second-level cache:
// a whole run ahead in the first-level one would push out the pass's own
// rows and activations.
inline void ask_next_run(const uint8_t* next_run, size_t done, size_t bytes) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(next_run) + done + bytes;
    for (uintptr_t line = (reinterpret_cast<uintptr_t>(next_run) + done + 63) & ~uintptr_t(63); line < end; line += 64)
        ask_line_t1(line);
}

// The hints of a pass over `rows` rows of `row_bytes` laid end to end from
// `first`, at a step that stands for `done` bytes of them and reads `bytes`
// more: ask_run_ahead when they fit kRowsAhead, else ask_next_run.
inline void ask_rows_ahead(const uint8_t* first, size_t row_bytes, int rows, size_t done, size_t bytes) {
    const size_t run = row_bytes * size_t(rows);
    if (run <= kRowsAhead) ask_run_ahead(first, done, bytes);
    else ask_next_run(first + run, done, bytes);
}

} // namespace vm
