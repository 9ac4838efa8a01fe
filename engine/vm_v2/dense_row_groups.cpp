#include "vm_v2/dense_row_groups.h"

#include <cstdlib>

#include "common/page_hints.h"
#include "vm_cabi_v2/kernels/ggml_blocks.h"
#include "vm_cabi_v2/kernels/row_groups.h"
#include "vm_cabi_v2/pool/det_pool.h"
#include "vm_v2/mapping_warmth.h"

namespace vivirov::dense {

namespace {

// Fresh memory for a copy of `bytes`.
uint8_t* fresh_bytes(uint64_t bytes) {
    void* p = nullptr;
    return posix_memalign(&p, 64, (bytes + 63) / 64 * 64) == 0 ? static_cast<uint8_t*>(p) : nullptr;
}

} // namespace

GroupedMatrices::GroupedMatrices(uint64_t budget) : left_(budget) {}

GroupedMatrices::GroupedMatrices() : GroupedMatrices(available_memory() / 2) {}

bool GroupedMatrices::served() { return vm::apex::grouped_form(vm::kGgmlQ5_0) != 0; }

const GGUFTensor* GroupedMatrices::use(const GGUFTensor* w) {
    if (!w || !w->data || w->dims.size() != 2) return w;
    const uint32_t as = vm::apex::grouped_form(w->type);
    const uint64_t k = w->dims[0], rows = w->dims[1];
    if (!as || rows % 4 || rows > uint64_t(INT32_MAX) || k % vm::ggml_block(w->type).elements || k > uint64_t(INT32_MAX))
        return w;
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
        populate_for_writing(share, uint64_t(b - a) * 4 * row);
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
