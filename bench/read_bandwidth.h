#pragma once
// The machine's read bandwidth, STREAM-style: `threads` threads sum one
// 1 GiB buffer with 128-bit loads, taking it a chunk at a time; the best of
// several rounds, in GB/s. The physical bound of every weight-streaming
// kernel.
#include <immintrin.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace vivirov::bench {

// Adds bytes [0, n) of p (n a multiple of 64) into four 128-bit sums, four
// independent loads a line.
inline void sumBytes(const uint8_t* p, size_t n, __m128i* acc) {
    for (size_t at = 0; at + 64 <= n; at += 64) {
        const __m128i* v = reinterpret_cast<const __m128i*>(p + at);
        acc[0] = _mm_add_epi64(acc[0], _mm_loadu_si128(v));
        acc[1] = _mm_add_epi64(acc[1], _mm_loadu_si128(v + 1));
        acc[2] = _mm_add_epi64(acc[2], _mm_loadu_si128(v + 2));
        acc[3] = _mm_add_epi64(acc[3], _mm_loadu_si128(v + 3));
    }
}

// The four sums as one number, so that no load can be left out.
inline uint64_t folded(const __m128i* acc) {
    const __m128i a = _mm_add_epi64(_mm_add_epi64(acc[0], acc[1]), _mm_add_epi64(acc[2], acc[3]));
    return uint64_t(_mm_cvtsi128_si64(a)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
}

// The CPUs this process may run on: a benchmark pinned to six of eight runs
// six readers, since a seventh would wait for a CPU and the round would time
// the wait instead of the memory.
inline unsigned allowedCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

inline double measureReadBandwidth(unsigned threads = allowedCpus()) {
    constexpr size_t kBytes = size_t(1) << 30, kChunk = size_t(4) << 20;
    std::vector<uint64_t> words(kBytes / 8, 1);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(words.data());
    double best = 0;
    for (int round = 0; round < 8; ++round) {
        std::vector<uint64_t> sums(threads);
        std::atomic<size_t> next{0};
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // Chunks taken as each reader gets to them: one that another
                // program holds up reads fewer rather than holding up the round.
                __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
                for (size_t at; (at = next.fetch_add(kChunk, std::memory_order_relaxed)) < kBytes;)
                    sumBytes(data + at, kChunk, acc);
                sums[t] = folded(acc);
            });
        for (auto& th : pool) th.join();
        double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(sums.data());
        best = std::max(best, double(kBytes) / sec / 1e9);
    }
    return best;
}

} // namespace vivirov::bench
