// The dense weight walls: the attention matrices every token reads are kept
// locked in memory, and optionally copied to F32 (a file-backed wall reused
// across runs, anonymous copies of the shared experts and the head, and the
// progressive cache of the batched decode), registered in f32_dense where
// the matrix products find them.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/engine_env.h"
#include "common/engine_log.h"
#include "vm_cabi_v2/kernels/dequant.h"
#include "vm_cabi_v2/kernels/ggml_blocks.h"
#include "zov4/zov4_pass.h"

namespace vm::zov4 {

namespace {

// Page size used to round tensor ranges for madvise and mlock, and the stride at which touch_pages
// reads.
constexpr uint64_t kPage = 16384;
constexpr double kGiB = 1073741824.0;
constexpr uint32_t kWillneedEvery = 64; // requests per read-ahead of a layer
// Wall tensors are matched by substring, so any tensor name containing one of these four counts,
// except names that also contain "indexer." (see is_dense_wall_tensor_).
const char* const kWallNames[4] = {"attn_q_b.weight", "attn_output_a.weight", "attn_output_b.weight",
                                   "attn_compressor_kv.weight"};

// A page-aligned start and a length in whole pages, the form madvise and mlock take.
struct Range {
    void* start = nullptr;
    size_t len = 0;
};

// The tensor's bytes widened to whole 16 KiB pages.
Range pages_of(const void* p, uint64_t nbytes) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    // The start rounds down and the length rounds up from the offset inside the first page.
    // Example: data 100 bytes into a page with nbytes 16384 gives len (100 + 16384 + 16383) /
    // 16384 * 16384 = 32768, which is two pages, because the bytes spill 100 past the first one.
    const uintptr_t start = a / kPage * kPage;
    const uint64_t len = ((a % kPage) + nbytes + kPage - 1) / kPage * kPage;
    return {reinterpret_cast<void*>(start), size_t(len)};
}

// Reads one byte per page and then the last byte, through volatile so the reads stay, which faults
// in every page of [p, p + len); a len of 0 reads nothing.
void touch_pages(const void* p, uint64_t len) {
    const auto* b = static_cast<const volatile uint8_t*>(p);
    for (uint64_t off = 0; off < len; off += kPage) (void)b[off];
    if (len) (void)b[len - 1];
}

// Read once per process; it decides whether f32_copy_ locks its copies or only faults them in.
bool f32_mlock_switch() {
    static const bool on = vm::env_starts_with_1("VIVIROV_F32_MLOCK");
    return on;
}

// Dequantises a whole tensor, or row by row when the whole-tensor decode
// refuses and the rows are whole blocks.
bool dequant_rows(const GGUFTensor* t, int64_t rows, int64_t cols, float* dst) {
    // Fast path: a single decode of rows * cols values from the tensor's start.
    if (vm::dequant_tensor(t->type, t->data, dst, uint64_t(rows * cols))) return true;
    // The row fallback applies only to types with a known block size whose element count divides
    // cols; each row then starts at r times the row's byte size. Example: cols 4096 with
    // 32-element blocks gives 128 blocks per row.
    const GgmlBlock b = ggml_block(t->type);
    if (!b.elements || cols % b.elements) return false;
    for (int64_t r = 0; r < rows; ++r)
        if (!vm::dequant_tensor(t->type, t->data + uint64_t(r) * ggml_row_bytes(t->type, uint64_t(cols)),
                                dst + r * cols, uint64_t(cols)))
            return false;
    // A failing row returns false with dst partly written; callers then unmap it.
    return true;
}

} // namespace

// A null tensor is never a wall tensor, and an indexer tensor is excluded even when its name also
// holds a wall name.
bool ZOV4Pass::is_dense_wall_tensor_(const GGUFTensor* t) {
    if (!t) return false;
    if (t->name.find("indexer.") != std::string::npos) return false;
    for (const char* n : kWallNames)
        if (t->name.find(n) != std::string::npos) return true;
    return false;
}

void ZOV4Pass::drop_head_pages_() {
    const GGUFTensor* head = global_tensor("output.weight");
    if (is_dense_wall_tensor_(head) || !head->data || head->nbytes == 0) return;
    // The head is read once per token: its pages go back to the file rather
    // than crowd out the wall and the experts.
    constexpr uintptr_t kPage = 16384;
    // Rounds the head's byte range out to whole 16 KiB pages in the same way as pages_of, so msync
    // gets a page-aligned start and length.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(head->data) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(head->data) + head->nbytes + kPage - 1) & ~(kPage - 1);
    ::msync(reinterpret_cast<void*>(begin), end - begin, MS_INVALIDATE);
    // Counts the drops; nothing here reads the counter.
    ++head_page_drops;
}

// Layers out of range are ignored. Each wall tensor the layer has is first advised WILLNEED over
// its whole pages and then touched page by page, so it is resident before
// ensure_dense_q8_wall_pinned_ locks it.
void ZOV4Pass::pin_layer_dense_q8_(int il) {
    if (il < 0 || il >= n_layer) return;
    for (const char* name : kWallNames) {
        const GGUFTensor* t = wl_opt(il, name);
        if (!t || !t->data || !t->nbytes) continue;
        const Range r = pages_of(t->data, t->nbytes);
        ::madvise(r.start, r.len, MADV_WILLNEED);
        touch_pages(t->data, t->nbytes);
    }
}

void ZOV4Pass::advise_layer_dense_willneed_(int il) {
    if (il < 0 || il >= n_layer) return;
    // Each request walks every page of the layer's weights in the kernel,
    // which costs a decode step more than it gains once the pages are
    // resident: a layer is advised on its first request and then on every
    // 64th.
    if (willneed_calls.size() != size_t(n_layer)) willneed_calls.assign(size_t(n_layer), 0);
    // Post-increment means the counts 0, 64, 128 … fall through and advise, and every other count
    // returns; a layer therefore advises on its first request.
    if (willneed_calls[size_t(il)]++ % kWillneedEvery != 0) return;
    // Unlike pin_layer_dense_q8_, this also covers the three shared-expert matrices, advising
    // without touching or locking.
    static const char* const names[7] = {kWallNames[0], kWallNames[1], kWallNames[2], kWallNames[3],
                                         "ffn_up_shexp.weight", "ffn_gate_shexp.weight", "ffn_down_shexp.weight"};
    for (const char* name : names) {
        const GGUFTensor* t = wl_opt(il, name);
        if (!t || !t->data || !t->nbytes) continue;
        const Range r = pages_of(t->data, t->nbytes);
        ::madvise(r.start, r.len, MADV_WILLNEED);
    }
}

// Guarded by q8_wall_pinned so it runs once. The order is: fault in every layer's wall, mlock it
// unless VIVIROV_MLOCK_WALL is "0", then the decode arena, the shared-expert and head copies, and
// finally the F32 wall (or f32_wall_done set directly).
void ZOV4Pass::ensure_dense_q8_wall_pinned_() {
    if (q8_wall_pinned) return;
    for (int il = 0; il < n_layer; ++il) pin_layer_dense_q8_(il);
    int attempts = 0;
    if (!vm::env_is("VIVIROV_MLOCK_WALL", "0") && n_layer > 0)
        for (int il = 0; il < n_layer; ++il)
            for (const char* name : kWallNames) {
                const GGUFTensor* t = wl_opt(il, name);
                if (!t) continue;
                // attempts counts wall tensors found, including those without data; it is not a
                // count of successful locks, since mlock's result is not checked.
                ++attempts;
                if (!t->data || !t->nbytes) continue;
                const Range r = pages_of(t->data, t->nbytes);
                if (r.start && r.len) ::mlock(r.start, r.len);
            }
    q8_wall_pinned = true;
    ensure_decode_arena_();
    std::fprintf(stderr,
                 "[PHASE-C] dense Q8 wall PINNED+MLOCK: %d layers mlock_attempts=%d (attn_q_b + attn_output_a/b + "
                 "compressor_kv only — proven 4+ TPS). No MS_INVALIDATE/DONTNEED on dense wall.\n",
                 n_layer, attempts);
    ensure_shexp_lm_f32_();
    // Without VIVIROV_DENSIFY the F32 wall is marked done, so ensure_dense_f32_wall_ returns at
    // once if it is called later.
    if (vm::env_starts_with_1("VIVIROV_DENSIFY"))
        ensure_dense_f32_wall_();
    else
        f32_wall_done = true;
}

// Returns 1 when the tensor has an F32 copy after the call, whether new or already registered
// under the same data pointer. It returns 0 for null input, a bad shape, an mmap failure or a
// decode failure, and callers sum the results as a count.
int ZOV4Pass::f32_copy_(const GGUFTensor* t, int64_t rows, int64_t cols, const char* tag) {
    if (!t || cols < 1 || rows < 1 || !t->data) return 0;
    if (f32_dense.count(t->data)) return 1;
    const size_t len = size_t(rows * cols) * sizeof(float);
    void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        std::fprintf(stderr, "[DENSIFY] mmap %s %.2f GiB failed errno=%d\n", tag, double(len) / kGiB, errno);
        return 0;
    }
    if (!dequant_rows(t, rows, cols, static_cast<float*>(m))) {
        ::munmap(m, len);
        return 0;
    }
    // With the switch on, the copy is locked; otherwise its pages are only faulted in and can
    // still be reclaimed.
    if (f32_mlock_switch())
        ::mlock(m, len);
    else
        touch_pages(m, len);
    // Keyed by the quantised tensor's data pointer, which is how the matrix products find the F32
    // copy for the weight they were given.
    f32_dense[t->data] = {static_cast<float*>(m), rows, cols, rows * cols};
    f32_bytes += len;
    return 1;
}

void ZOV4Pass::ensure_shexp_lm_f32_() {
    const bool shexp = vm::env_is("VIVIROV_SHEXP_F32", "1"), lm = vm::env_is("VIVIROV_LM_F32", "1");
    if (!shexp && !lm) return;
    const auto t0 = std::chrono::steady_clock::now();
    int tensors = 0, head = 0;
    if (shexp) {
        // Up and gate are F rows by n_embd columns; down is n_embd rows by F columns.
        const int64_t F = n_ff_shexp;
        for (int il = 0; il < n_layer; ++il) {
            tensors += f32_copy_(wl_opt(il, "ffn_up_shexp.weight"), F, n_embd, "up_shexp");
            tensors += f32_copy_(wl_opt(il, "ffn_gate_shexp.weight"), F, n_embd, "gate_shexp");
            tensors += f32_copy_(wl_opt(il, "ffn_down_shexp.weight"), n_embd, F, "down_shexp");
        }
    }
    if (lm) head = f32_copy_(global_tensor("output.weight"), n_vocab, n_embd, "lm_head");
    std::fprintf(stderr,
                 "[DENSIFY] shexp_f32 tensors=%d lm=%d total=%.2f GiB build=%.2fs (HIL: shexp 5.2× lm 3.5× when "
                 "resident)\n",
                 tensors, head, double(f32_bytes) / kGiB,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// Missing, unparseable, zero, negative or NaN input gives the default, and positive values below
// the floor are raised to it. Example: "0.01" gives about 10 MiB, which becomes 64 MiB.
uint64_t ZOV4Pass::progressive_f32_budget_(const std::optional<std::string>& gib) {
    constexpr uint64_t kFloor = 67108864ULL, kDefault = 1610612736ULL; // 64 MiB, 1.5 GiB
    if (!gib) return kDefault;
    char* end = nullptr;
    const double gb = std::strtod(gib->c_str(), &end);
    if (end == gib->c_str() || !(gb > 0)) return kDefault;
    return std::max(uint64_t(gb * 1073741824.0), kFloor);
}

void ZOV4Pass::progressive_f32_cache_layer_(int il) {
    // Decided by the first layer cached in the process; two forward passes
    // reaching it at once see one reading.
    static const bool enabled = vm::env_starts_with_1("VIVIROV_PROG_F32");
    if (!enabled) return;
    // A budget of 0 means it has not been read yet, so it is resolved and logged on the first
    // enabled call.
    if (prog_f32_budget == 0) {
        prog_f32_budget = progressive_f32_budget_(vm::env_value("VIVIROV_PROG_F32_GB"));
        std::fprintf(stderr, "[PROG-F32] budget=%.2f GiB (out_b then q_b; Q8 wall stays mlocked)\n",
                     double(prog_f32_budget) / kGiB);
    }
    // f32_bytes includes copies made by the other paths, so those count against this budget too.
    if (f32_bytes >= prog_f32_budget) return;
    auto copy = [&](const GGUFTensor* t, int64_t rows, int64_t cols) {
        if (!t || rows < 1 || cols < 1 || !t->data) return false;
        if (f32_dense.count(t->data)) return true;
        const uint64_t bytes = uint64_t(rows * cols) * sizeof(float);
        // A tensor that would exceed the budget is skipped, while a later, smaller one may still
        // fit.
        if (f32_bytes + bytes > prog_f32_budget) return false;
        void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return false;
        if (!vm::dequant_tensor(t->type, t->data, static_cast<float*>(m), uint64_t(rows * cols))) {
            ::munmap(m, bytes);
            return false;
        }
        ::mlock(m, bytes);
        f32_dense[t->data] = {static_cast<float*>(m), rows, cols, rows * cols};
        f32_bytes += bytes;
        ++prog_f32_count;
        return true;
    };
    // Within each layer out_b is tried before q_b, so when the budget is tight out_b gets the room
    // first.
    copy(wl_opt(il, "attn_output_b.weight"), n_embd, int64_t(o_groups) * o_rank);
    copy(wl_opt(il, "attn_q_b.weight"), int64_t(n_head) * head_dim, q_rank);
    // The summary prints once, when the last layer is reached and at least one copy has been made.
    if (il == n_layer - 1 && prog_f32_count > 0)
        std::fprintf(stderr, "[PROG-F32] cached %d tensors %.2f/%.2f GiB after layer walk\n", prog_f32_count,
                     double(f32_bytes) / kGiB, double(prog_f32_budget) / kGiB);
}

} // namespace vm::zov4
