#include "checked_kernel_ops.h"

#if defined(VM_KERNELS_CHECKED_BY_RANGE)
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ggml_blocks.h"
#include "row_groups.h"

#if defined(__SANITIZE_THREAD__)
#define VM_RANGES_FOR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VM_RANGES_FOR_TSAN 1
#endif
#endif

// The sanitizer runtime's own entry points for a checked range (the ones the
// compiler emits for a vector access, or for an access it does not inline);
// its public header does not declare them.
#if defined(VM_RANGES_FOR_TSAN)
extern "C" void __tsan_read_range(void* addr, unsigned long size);
extern "C" void __tsan_write_range(void* addr, unsigned long size);
#define VM_CHECK_READ(p, n) __tsan_read_range(p, n)
#define VM_CHECK_WRITE(p, n) __tsan_write_range(p, n)
#else
extern "C" void __asan_loadN(void* addr, unsigned long size);
extern "C" void __asan_storeN(void* addr, unsigned long size);
#define VM_CHECK_READ(p, n) __asan_loadN(p, n)
#define VM_CHECK_WRITE(p, n) __asan_storeN(p, n)
#endif

namespace vm {
namespace {

constexpr int kBuilds = 3;
KernelOps g_raw[kBuilds];
KernelOps g_checked[kBuilds];
std::atomic<bool> g_made[kBuilds];
std::mutex g_making;

void reads(const void* p, uint64_t bytes) {
    if (p && bytes) VM_CHECK_READ(const_cast<void*>(p), bytes);
}
// A kernel that adds into its output reads it too; a write conflicts with
// any access, so declaring the write covers both.
void writes(void* p, uint64_t bytes) {
    if (p && bytes) VM_CHECK_WRITE(p, bytes);
}

uint64_t floats(int64_t n) { return n > 0 ? uint64_t(n) * sizeof(float) : 0; }

// Bytes of rows [0, rows) of k elements, row i at i·row_bytes: the last row
// ends where its blocks end.
uint64_t matrix_bytes(uint32_t type, uint64_t row_bytes, int32_t rows, int32_t k) {
    if (rows <= 0 || k <= 0) return 0;
    return uint64_t(rows - 1) * row_bytes + ggml_row_bytes(ungrouped(type), uint64_t(k));
}

uint64_t block_bytes(uint32_t type) { return ggml_block(type).bytes; }

// Y[b·ldy + r] for b < m, r < rows.
void writes_rows(float* Y, size_t ldy, int32_t m, int32_t rows) {
    for (int32_t b = 0; b < m; ++b) writes(Y + size_t(b) * ldy, floats(rows));
}

template <int B> struct Checked {
    static const KernelOps& raw() { return g_raw[B]; }

    static void widen_f16(const uint8_t* src, float* dst, uint64_t count) {
        reads(src, 2 * count);
        writes(dst, 4 * count);
        raw().widen_f16(src, dst, count);
    }
    // One block of a type decoded whole by the entry.
    template <uint32_t Type, void (*KernelOps::*Entry)(const uint8_t*, float*)>
    static void deq(const uint8_t* block, float* out) {
        reads(block, block_bytes(Type));
        writes(out, floats(ggml_block(Type).elements));
        (raw().*Entry)(block, out);
    }
    static float f32_row_dot(const float* row, const float* x, int32_t k) {
        reads(row, floats(k));
        reads(x, floats(k));
        return raw().f32_row_dot(row, x, k);
    }
    static float f16_row_dot(const uint8_t* row, const float* x, int32_t k) {
        reads(row, k > 0 ? 2 * uint64_t(k) : 0);
        reads(x, floats(k));
        return raw().f16_row_dot(row, x, k);
    }
    static float q8_0_row_dot(const uint8_t* row, const float* x, int32_t k) {
        reads(row, k > 0 ? ggml_row_bytes(kGgmlQ8_0, uint64_t(k)) : 0);
        reads(x, floats(k));
        return raw().q8_0_row_dot(row, x, k);
    }
    static float block_row_dot(uint32_t type, const uint8_t* row, const float* x, int32_t k) {
        reads(row, matrix_bytes(type, 0, 1, k));
        reads(x, floats(k));
        return raw().block_row_dot(type, row, x, k);
    }
    static void block_row_batch(uint32_t type, const uint8_t* row, int32_t k, const float* X, int32_t m, float* out) {
        reads(row, matrix_bytes(type, 0, 1, k));
        reads(X, m > 0 ? floats(k) * uint64_t(m) : 0);
        writes(out, floats(m));
        raw().block_row_batch(type, row, k, X, m, out);
    }
    static void rows_dot(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* x, int32_t k,
                         float* y) {
        reads(W, matrix_bytes(type, row_bytes, rows, k));
        reads(x, floats(k));
        writes(y, floats(rows));
        raw().rows_dot(type, W, row_bytes, rows, x, k, y);
    }
    static void rows_batch_pairs(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* Xp,
                                 int32_t k, int32_t pairs, float* out) {
        reads(W, matrix_bytes(type, row_bytes, rows, k));
        reads(Xp, pairs > 0 ? floats(k) * 2 * uint64_t(pairs) : 0);
        writes(out, rows > 0 && pairs > 0 ? floats(rows) * 2 * uint64_t(pairs) : 0);
        raw().rows_batch_pairs(type, W, row_bytes, rows, Xp, k, pairs, out);
    }
    static void u_rows64(const float* U, const float* t, int32_t rows, float* y) {
        reads(U, floats(rows) * 64);
        reads(t, floats(64));
        writes(y, floats(rows));
        raw().u_rows64(U, t, rows, y);
    }
    static void project_v(const float* V, const float* S, int32_t cols, int32_t rank, const float* x, float* t) {
        reads(V, cols > 0 ? floats(rank) * uint64_t(cols) : 0);
        reads(S, floats(rank));
        reads(x, floats(cols));
        writes(t, floats(rank));
        raw().project_v(V, S, cols, rank, x, t);
    }
    static void deq_small(uint32_t type, const uint8_t* block, float* out) {
        reads(block, block_bytes(type));
        writes(out, floats(32));
        raw().deq_small(type, block, out);
    }
    static void rows_x(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const float* Xp, int32_t m,
                       int32_t k, float* Y, size_t ldy) {
        reads(W, matrix_bytes(type, row_bytes, rows, k));
        // Activation rows packed four by four, the last quad padded with zeros.
        reads(Xp, m > 0 ? floats(k) * 4 * uint64_t((m + 3) / 4) : 0);
        writes_rows(Y, ldy, m, rows);
        raw().rows_x(type, W, row_bytes, rows, Xp, m, k, Y, ldy);
    }
    static void quantize_q8(const float* x, int32_t k, Q8Act* out) {
        reads(x, floats(k));
        writes(out, k > 0 ? uint64_t(k / 32) * sizeof(Q8Act) : 0);
        raw().quantize_q8(x, k, out);
    }
    static void q8_rows(uint32_t type, const uint8_t* W, uint64_t row_bytes, int32_t rows, const Q8Act* X, int32_t m,
                        int32_t k, float* Y, size_t ldy) {
        reads(W, matrix_bytes(type, row_bytes, rows, k));
        reads(X, m > 0 && k > 0 ? uint64_t(m) * uint64_t(k / 32) * sizeof(Q8Act) : 0);
        writes_rows(Y, ldy, m, rows);
        raw().q8_rows(type, W, row_bytes, rows, X, m, k, Y, ldy);
    }
    static void q8_groups(uint32_t type, const uint8_t* W, int32_t groups, const Q8Act* X, int32_t m, int32_t k,
                          float* Y, size_t ldy) {
        // A group takes the bytes of its four rows in the file's layout.
        const uint64_t row = k > 0 ? ggml_row_bytes(ungrouped(type), uint64_t(k)) : 0;
        reads(W, groups > 0 ? uint64_t(groups) * 4 * row : 0);
        reads(X, m > 0 && k > 0 ? uint64_t(m) * uint64_t(k / 32) * sizeof(Q8Act) : 0);
        writes_rows(Y, ldy, m, 4 * groups);
        raw().q8_groups(type, W, groups, X, m, k, Y, ldy);
    }
};

// The wrapper for an entry, unless the entry is one that a checked table
// already hands out (a build that borrows another's kernels): declaring its
// buffers twice would only cost time. Null stays null.
template <class F> F checked_entry(F KernelOps::*field, F raw, F wrapper) {
    if (!raw) return nullptr;
    for (int b = 0; b < kBuilds; ++b)
        if (g_made[b].load(std::memory_order_acquire) && g_checked[b].*field == raw) return raw;
    return wrapper;
}

template <int B> void make_checked(const KernelOps& raw) {
    if (g_made[B].load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> one_maker(g_making);
    if (g_made[B].load(std::memory_order_relaxed)) return;
    using C = Checked<B>;
    g_raw[B] = raw;
    KernelOps& out = g_checked[B];
    out.name = raw.name;
    out.widen_f16 = checked_entry(&KernelOps::widen_f16, raw.widen_f16, &C::widen_f16);
    out.deq_q5_0 = checked_entry(&KernelOps::deq_q5_0, raw.deq_q5_0, &C::template deq<kGgmlQ5_0, &KernelOps::deq_q5_0>);
    out.deq_q8_0 = checked_entry(&KernelOps::deq_q8_0, raw.deq_q8_0, &C::template deq<kGgmlQ8_0, &KernelOps::deq_q8_0>);
    out.deq_q4_k = checked_entry(&KernelOps::deq_q4_k, raw.deq_q4_k, &C::template deq<kGgmlQ4_K, &KernelOps::deq_q4_k>);
    out.deq_q5_k = checked_entry(&KernelOps::deq_q5_k, raw.deq_q5_k, &C::template deq<kGgmlQ5_K, &KernelOps::deq_q5_k>);
    out.deq_q6_k = checked_entry(&KernelOps::deq_q6_k, raw.deq_q6_k, &C::template deq<kGgmlQ6_K, &KernelOps::deq_q6_k>);
    out.f32_row_dot = checked_entry(&KernelOps::f32_row_dot, raw.f32_row_dot, &C::f32_row_dot);
    out.f16_row_dot = checked_entry(&KernelOps::f16_row_dot, raw.f16_row_dot, &C::f16_row_dot);
    out.q8_0_row_dot = checked_entry(&KernelOps::q8_0_row_dot, raw.q8_0_row_dot, &C::q8_0_row_dot);
    out.block_row_dot = checked_entry(&KernelOps::block_row_dot, raw.block_row_dot, &C::block_row_dot);
    out.block_row_batch = checked_entry(&KernelOps::block_row_batch, raw.block_row_batch, &C::block_row_batch);
    out.rows_dot = checked_entry(&KernelOps::rows_dot, raw.rows_dot, &C::rows_dot);
    out.rows_batch_pairs = checked_entry(&KernelOps::rows_batch_pairs, raw.rows_batch_pairs, &C::rows_batch_pairs);
    out.u_rows64 = checked_entry(&KernelOps::u_rows64, raw.u_rows64, &C::u_rows64);
    out.project_v = checked_entry(&KernelOps::project_v, raw.project_v, &C::project_v);
    out.deq_small = checked_entry(&KernelOps::deq_small, raw.deq_small, &C::deq_small);
    out.rows_x = checked_entry(&KernelOps::rows_x, raw.rows_x, &C::rows_x);
    out.quantize_q8 = checked_entry(&KernelOps::quantize_q8, raw.quantize_q8, &C::quantize_q8);
    out.q8_rows = checked_entry(&KernelOps::q8_rows, raw.q8_rows, &C::q8_rows);
    out.q8_groups = checked_entry(&KernelOps::q8_groups, raw.q8_groups, &C::q8_groups);
    g_made[B].store(true, std::memory_order_release);
}

} // namespace

// Made once per build; each accessor keeps what it got.
const KernelOps& checked_kernel_ops(KernelBuild build, const KernelOps& raw) {
    switch (build) {
    case KernelBuild::Portable: make_checked<0>(raw); return g_checked[0];
    case KernelBuild::Avx2: make_checked<1>(raw); return g_checked[1];
    default: make_checked<2>(raw); return g_checked[2];
    }
}

namespace {
// The accessors keep their tables in once-only statics whose guard is read
// in code the sanitizer does not watch, so a thread that finds them made
// would not be seen to come after their making. Made here, before main
// starts any thread, every thread comes after it.
[[maybe_unused]] const bool g_made_at_start = (portable_kernel_ops(), avx2_kernel_ops(), avx512_kernel_ops(), true);
} // namespace

} // namespace vm
#endif
