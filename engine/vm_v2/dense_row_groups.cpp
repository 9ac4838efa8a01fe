#include "vm_v2/dense_row_groups.h"

#include <sys/mman.h>

#include <algorithm>

#include "common/page_hints.h"
#include "vm_cabi_v2/kernels/ggml_blocks.h"
#include "vm_cabi_v2/kernels/row_groups.h"
#include "vm_cabi_v2/pool/det_pool.h"
#include "vm_v2/mapping_warmth.h"

namespace vivirov::dense {

namespace {

// Address space per chunk: the copies of a model's first layers and more.
// Pages no copy reaches are never taken, so a chunk's unused end costs nothing.
constexpr uint64_t kChunkBytes = 256ull << 20;
// Chunks start on a huge page and ask for huge pages: a step streams every
// copy once, and on small pages it misses the address cache every four
// kilobytes of each stream (the mix's step 2-3.5 % faster; the mapping of the
// file, which the system gives large pages itself, was faster than copies on
// small ones).
constexpr uint64_t kHugePage = 2ull << 20;

} // namespace

GroupedMatrices::GroupedMatrices(uint64_t budget) : left_(budget) {}

GroupedMatrices::GroupedMatrices() : GroupedMatrices(available_memory() / 2) {}

GroupedMatrices::~GroupedMatrices() {
    for (const Chunk& c : chunks_) munmap(c.base, c.size);
}

bool GroupedMatrices::served() { return vm::apex::grouped_form(vm::kGgmlQ5_0) != 0; }

uint8_t* GroupedMatrices::take(uint64_t bytes) {
    // The file's rows serve as well, only slower.
    if (bytes > left_) return nullptr;
    const uint64_t lines = (bytes + 63) / 64 * 64;
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < lines) {
        const uint64_t size = std::max(kChunkBytes, lines) + kHugePage;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        auto* base = static_cast<uint8_t*>(p);
        const uint64_t skip = (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
        // A hint: without it (or without huge pages) the copies work as well.
        madvise(base + skip, size - skip, MADV_HUGEPAGE);
        chunks_.push_back({base, size, skip});
    }
    Chunk& c = chunks_.back();
    uint8_t* out = c.base + c.used;
    c.used += lines;
    left_ -= bytes;
    return out;
}

GGUFTensor* GroupedMatrices::keep(const GGUFTensor& like, uint32_t type, uint8_t* bytes, uint64_t n, uint64_t rows) {
    GGUFTensor& c = copies_.emplace_back(like);
    c.type = type;
    c.data = bytes;
    c.nbytes = n;
    c.dims = {like.dims[0], rows};
    return &c;
}

namespace {

// The grouped type `w`'s rows are copied as, or 0 where it has none or its
// shape does not fit one (rows a multiple of `rows_per_run`, `copies` times
// its rows countable).
uint32_t grouped_as(const GGUFTensor* w, uint64_t rows_per_run, uint64_t copies) {
    if (!w || !w->data || w->dims.size() != 2) return 0;
    const uint32_t as = vm::apex::grouped_form(w->type);
    const uint64_t k = w->dims[0], rows = w->dims[1];
    if (!as || rows % rows_per_run || rows > uint64_t(INT32_MAX) / copies || k % vm::ggml_block(w->type).elements ||
        k > uint64_t(INT32_MAX))
        return 0;
    return as;
}

// Runs of `per` rows (a multiple of four) of each of `sources_n` matrices of
// `rows` rows, `row` bytes each, into `out` in groups: run r of source s lands
// at run r × sources_n + s. Runs are independent: each participant maps the
// pages of its own share and regroups it.
void regroup(uint32_t type, const uint8_t* const* sources, int sources_n, int32_t rows, int32_t per, uint64_t row,
             int32_t k, uint8_t* out) {
    const int32_t runs = rows / per;
    vm::apex::det_pool_global()->parallel([&](int p, int count) {
        const int32_t a = int32_t(int64_t(runs) * p / count), b = int32_t(int64_t(runs) * (p + 1) / count);
        if (b <= a) return;
        const uint64_t run = uint64_t(per) * row;
        populate_for_writing(out + uint64_t(a) * uint64_t(sources_n) * run, uint64_t(b - a) * uint64_t(sources_n) * run);
        for (int32_t r = a; r < b; ++r)
            for (int s = 0; s < sources_n; ++s)
                vm::apex::group_rows(type, sources[s] + uint64_t(r) * run, per, k,
                                     out + (uint64_t(r) * uint64_t(sources_n) + uint64_t(s)) * run);
    });
}

} // namespace

const GGUFTensor* GroupedMatrices::use(const GGUFTensor* w) {
    const uint32_t as = grouped_as(w, 4, 1);
    if (!as) return w;
    if (const auto seen = of_.find(w); seen != of_.end()) return seen->second;
    const uint64_t rows = w->dims[1], row = vm::ggml_row_bytes(w->type, w->dims[0]), bytes = row * rows;
    uint8_t* out = take(bytes);
    if (!out) return w;
    regroup(w->type, &w->data, 1, int32_t(rows), 4, row, int32_t(w->dims[0]), out);
    return of_[w] = keep(*w, as, out, bytes, rows);
}

const GGUFTensor* GroupedMatrices::pair(const GGUFTensor* gate, const GGUFTensor* up) {
    const uint32_t as = grouped_as(gate, kPairedRows, 2);
    if (!as || !up || up->type != gate->type || up->dims != gate->dims || !up->data) return nullptr;
    for (const Pair& p : pairs_)
        if (p.gate == gate && p.up == up) return p.both;
    const uint64_t rows = gate->dims[1], row = vm::ggml_row_bytes(gate->type, gate->dims[0]), bytes = 2 * row * rows;
    uint8_t* out = take(bytes);
    if (!out) return nullptr;
    const uint8_t* sources[2] = {gate->data, up->data};
    regroup(gate->type, sources, 2, int32_t(rows), kPairedRows, row, int32_t(gate->dims[0]), out);
    GGUFTensor* both = keep(*gate, as, out, bytes, 2 * rows);
    both->name = gate->name + "+" + up->name;
    pairs_.push_back({gate, up, both});
    return both;
}

} // namespace vivirov::dense
