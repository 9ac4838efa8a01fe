/*
 * Quantises activation rows into blocks of 32 and multiplies block-type weight matrices against
 * them through the kernel table in use. q8_gemm checks shape and pointers, then sends rows grouped
 * by four to the table's group kernel and other rows to its row kernel. quantised_gemv quantises
 * one vector and calls q8_gemm with M = 1.
 */
#include "q8_products.h"

#include <vector>

#include "ggml_blocks.h"
#include "kernel_ops.h"
#include "row_groups.h"

namespace vm::apex {

void quantize_activations(const float* X, int32_t M, int32_t K, Q8Act* out) {
    // Rows of whole blocks lie end to end, so the blocks of all rows are one run.
    kernel_ops().quantize_q8(X, M * (K / 32) * 32, out);
}

bool q8_gemm(uint32_t type, const uint8_t* W, int32_t N, int32_t K, const Q8Act* Xq, int32_t M, float* Y, size_t ldy) {
    const uint32_t file_type = ungrouped(type);
    // Grouped ids are not file types, so the block size comes from the type they regroup; every
    // check comes before any write.
    if (!q8_activation_type(type) || N < 1 || K < 1 || M < 1 || K % int32_t(ggml_block(file_type).elements) || !W ||
        !Xq || !Y || ldy < size_t(N))
        return false;
    if (grouped_type(type)) {
        const auto groups = kernel_ops().q8_groups;
        // A table without a group kernel rejects grouped rows; the kernel is given the number of
        // groups, N / 4.
        if (!groups || N % 4) return false;
        groups(type, W, N / 4, Xq, M, K, Y, ldy);
        return true;
    }
    kernel_ops().q8_rows(type, W, ggml_row_bytes(type, uint64_t(K)), N, Xq, M, K, Y, ldy);
    return true;
}

bool quantised_gemv(uint32_t type, const uint8_t* W, int32_t N, int32_t K, const float* x, float* y) {
    if (!q8_activation_type(type) || K < 1 || K % int32_t(ggml_block(type).elements) || !x) return false;
    // One vector of K values gives K / 32 blocks, and ldy = N packs y densely.
    std::vector<Q8Act> xq(q8_blocks(1, K));
    quantize_activations(x, 1, K, xq.data());
    return q8_gemm(type, W, N, K, xq.data(), 1, y, size_t(N));
}

} // namespace vm::apex
