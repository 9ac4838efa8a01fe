#include "vm_v2/dense_row_groups.h"

#include "vm_cabi_v2/kernels/ggml_blocks.h"
#include "vm_cabi_v2/kernels/row_groups.h"
#include "vm_cabi_v2/pool/det_pool.h"

namespace vivirov::dense {

bool GroupedMatrices::served() { return vm::apex::grouped_form(vm::kGgmlQ5_0) != 0; }

const GGUFTensor* GroupedMatrices::use(const GGUFTensor* w) {
    if (!w || !w->data || w->dims.size() != 2) return w;
    const uint32_t as = vm::apex::grouped_form(w->type);
    const uint64_t k = w->dims[0], rows = w->dims[1];
    if (!as || rows % 4 || rows > uint64_t(INT32_MAX) || k % 32 || k > uint64_t(INT32_MAX)) return w;
    if (const auto seen = of_.find(w); seen != of_.end()) return seen->second;
    const uint64_t row = vm::ggml_row_bytes(w->type, k), bytes = row * rows;
    uint8_t* out = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    if (!out) return w; // the file's rows serve as well, only slower
    // Groups are independent: each participant regroups its own share.
    const int32_t groups = int32_t(rows / 4);
    vm::apex::det_pool_global()->parallel([&](int p, int count) {
        const int32_t a = int32_t(int64_t(groups) * p / count), b = int32_t(int64_t(groups) * (p + 1) / count);
        if (b > a)
            vm::apex::group_rows(w->type, w->data + uint64_t(a) * 4 * row, 4 * (b - a), int32_t(k),
                                 out + uint64_t(a) * 4 * row);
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
