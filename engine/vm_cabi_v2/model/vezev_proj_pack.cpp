/*
 * Turns a projection pack into weight vectors. Quantised bases are expanded lazily from codes and
 * codebook into a d×K float array, under a lock behind an atomic flag. dense_bases_ptr picks the
 * expanded or the dense bases, and reconstruct_flat multiplies them by one coefficient row.
 * release frees the expansion and clears the flag, so a later use expands again.
 */
#include "vm_cabi_v2/model/vezev_proj_pack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/engine_log.h"

namespace vm::vezev {

void VezevProjPack::ensure_vq_expanded_() const {
    // This acquire load pairs with the closing release store, so a caller that sees true also sees
    // every filled float.
    if (expanded_flag_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(expand_mu_);
    if (expanded_flag_.load(std::memory_order_relaxed) && expanded_) return;
    const size_t n = size_t(std::max(d, 1)) * size_t(std::max(K, 1));
    const size_t bytes = n * sizeof(float);
    // An existing buffer is reused. The size is rounded to a multiple of 64 because aligned_alloc
    // takes sizes in multiples of the alignment.
    if (!expanded_) {
        const size_t rounded = (bytes + 63) / 64 * 64;
        expanded_ = static_cast<float*>(std::aligned_alloc(64, rounded));
        if (!expanded_) throw std::bad_alloc();
        expanded_bytes_ = bytes;
    }
    std::memset(expanded_, 0, bytes);
    const int l_len = std::max(L, 1), m_len = std::max(M, 1);
    // Code j of basis k covers elements l = j·L+m and writes them to l·K+k, transposing into the
    // d×K layout. Example: L=4, code 1 = c gives expanded[(4+m)·K+k] = codebook[4c+m]. Codes or
    // elements out of range stay zero from the memset.
    for (int k = 0; k < K; ++k) {
        for (int j = 0; j < m_len; ++j) {
            const size_t ci = size_t(k) * size_t(m_len) + size_t(j);
            if (ci >= codes.size()) continue;
            const size_t c = codes[ci];
            for (int m = 0; m < l_len; ++m) {
                const int l = j * l_len + m;
                const size_t src = c * size_t(l_len) + size_t(m);
                if (l < d && src < codebook.size()) expanded_[size_t(l) * size_t(K) + size_t(k)] = codebook[src];
            }
        }
    }
    expanded_flag_.store(true, std::memory_order_release);
    log_line("[vezev] VQ bases expanded ONCE (proj cache): K=%d d=%d → %.2f MB (no re-expand per GEMV)", K, d,
             double(bytes) / 1048576.0);
}

const float* VezevProjPack::dense_bases_ptr() const {
    if (quantised && !codes.empty() && !codebook.empty()) {
        ensure_vq_expanded_();
        // If no expanded buffer exists, the dense bases are used.
        if (expanded_) return expanded_;
    }
    return bases.empty() ? nullptr : bases.data();
}

void VezevProjPack::reconstruct_flat(int expert, int slice, float* out) const {
    if (!out) return;
    const float* coef = nullptr;
    // Row expert·slices+slice. An invalid index or a short coefficient array yields zeros.
    const size_t row = size_t(expert) * size_t(slices) + size_t(slice);
    if (expert >= 0 && expert < experts && slice >= 0 && slice < slices &&
        (row + 1) * size_t(std::max(K, 0)) <= coefficients.size() && !coefficients.empty())
        coef = coefficients.data() + row * size_t(K);
    const float* b = dense_bases_ptr();
    if (!coef || !b) {
        std::fill(out, out + std::max(d, 0), 0.0f);
        return;
    }
    for (int l = 0; l < d; ++l) {
        double s = 0.0;
        // Each element is summed in double and rounded to float once.
        for (int k = 0; k < K; ++k) s += double(b[size_t(l) * size_t(K) + size_t(k)]) * double(coef[k]);
        out[l] = float(s);
    }
}

void VezevProjPack::release() {
    // The lock keeps release from freeing the buffer while an expansion is filling it.
    std::lock_guard lock(expand_mu_);
    std::free(expanded_);
    expanded_ = nullptr;
    expanded_bytes_ = 0;
    expanded_flag_.store(false, std::memory_order_release);
}

} // namespace vm::vezev
