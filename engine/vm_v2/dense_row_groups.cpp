#include "vm_v2/dense_row_groups.h"

#include <sys/mman.h>
#include <unistd.h>

#include "vm_cabi_v2/kernels/ggml_blocks.h"
#include "vm_cabi_v2/kernels/row_groups.h"
#include "vm_cabi_v2/pool/det_pool.h"
#include "vm_v2/mapping_warmth.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace vivirov::dense {

namespace {

// Fresh memory for a copy of `bytes`.
uint8_t* fresh_bytes(uint64_t bytes) {
    void* p = nullptr;
    return posix_memalign(&p, 64, (bytes + 63) / 64 * 64) == 0 ? static_cast<uint8_t*>(p) : nullptr;
}

// Maps the whole pages within [p, p + n) in one call: under a hypervisor each
// first touch of a small page costs microseconds, which over a model's copies
// adds up to a tenth of a second on one thread. A hint; where refused, the
// pages come one by one.
void map_pages(uint8_t* p, uint64_t n) {
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(p), end = begin + n;
    const uintptr_t lo = (begin + page - 1) / page * page, hi = end / page * page;
    if (lo < hi) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
}

} // namespace

GroupedMatrices::GroupedMatrices(uint64_t budget) : left_(budget) {}

GroupedMatrices::GroupedMatrices() : GroupedMatrices(available_memory() / 2) {}

bool GroupedMatrices::served() { return vm::apex::grouped_form(vm::kGgmlQ5_0) != 0; }

const GGUFTensor* GroupedMatrices::use(const GGUFTensor* w) {
    if (!w || !w->data || w->dims.size() != 2) return w;
    const uint32_t as = vm::apex::grouped_form(w->type);
    const uint64_t k = w->dims[0], rows = w->dims[1];
    if (!as || rows % 4 || rows > uint64_t(INT32_MAX) || k % 32 || k > uint64_t(INT32_MAX)) return w;
    if (const auto seen = of_.find(w); seen != of_.end()) return seen->second;
    const uint64_t row = vm::ggml_row_bytes(w->type, k), bytes = row * rows;
    // The file's rows serve as well, only slower.
    if (bytes > left_) return w;
    uint8_t* out = fresh_bytes(bytes);
    if (!out) return w;
    left_ -= bytes;
    // Groups are independent: each participant maps the pages of its own
    // share and regroups it.
    const int32_t groups = int32_t(rows / 4);
    vm::apex::det_pool_global()->parallel([&](int p, int count) {
        const int32_t a = int32_t(int64_t(groups) * p / count), b = int32_t(int64_t(groups) * (p + 1) / count);
        if (b <= a) return;
        uint8_t* share = out + uint64_t(a) * 4 * row;
        map_pages(share, uint64_t(b - a) * 4 * row);
        vm::apex::group_rows(w->type, w->data + uint64_t(a) * 4 * row, 4 * (b - a), int32_t(k), share);
    });
    Copy& c = copies_.emplace_back();
    c.bytes.reset(out);
    c.tensor = *w;
    c.tensor.type = as;
    c.tensor.data = out;
    c.tensor.nbytes = bytes;
    of_[w] = &c.tensor;
    return &c.tensor;
}

} // namespace vivirov::dense
