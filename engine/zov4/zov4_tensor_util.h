#pragma once
// Small helpers the forward pass's files share: a tensor decoded to single
// precision, and the transpose between token-major rows and the GPU
// products' feature-major columns.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "../vm_cabi/gguf_file.h"
#include "../vm_cabi_v2/kernels/dequant.h"

namespace vm::zov4 {

// The first `count` values of t as floats into dst (zeros for an unsupported type).
inline void dequantise_into(const GGUFTensor* t, float* dst, int64_t count) {
    if (count > 0 && !vm::dequant_tensor(t->type, t->data, dst, uint64_t(count))) std::fill(dst, dst + count, 0.0f);
}

// The same as a new list.
inline std::vector<float> dequantised(const GGUFTensor* t, int64_t count) {
    std::vector<float> v(static_cast<size_t>(count), 0.0f);
    dequantise_into(t, v.data(), count);
    return v;
}

// The first `count` values of t as floats: its own bytes when it is stored
// as aligned F32 (norm weights are read on every call), else decoded into
// `scratch`.
inline const float* floats_of(const GGUFTensor* t, int64_t count, std::vector<float>& scratch) {
    if (t->type == 0 && t->data != nullptr && reinterpret_cast<uintptr_t>(t->data) % alignof(float) == 0)
        return reinterpret_cast<const float*>(t->data);
    if (scratch.size() < size_t(count)) scratch.resize(size_t(count));
    dequantise_into(t, scratch.data(), count);
    return scratch.data();
}

// out (cols × rows) = the transpose of in (rows × cols).
inline void transpose(const float* in, float* out, int64_t rows, int64_t cols) {
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) out[c * rows + r] = in[r * cols + c];
}

} // namespace vm::zov4
