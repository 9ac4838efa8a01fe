#include "zov4/zov4_head_argmax.h"

#include <algorithm>
#include <vector>

#include "vm_cabi_v2/pool/det_pool.h"
#include "vm_gpu.h"
#include "zov4/zov4_pool_items.h"

namespace vm::zov4 {

namespace {

// Logits per span at least (a smaller span costs more in its claim than it
// saves), and at most this many spans per row.
constexpr int64_t kMinSpan = 512;
constexpr int64_t kMaxSpans = 64;

} // namespace

void sanitised_argmax_rows(float* logits, int64_t V, int rows, int32_t* best) {
    if (rows < 1) return;
    if (V < 1) {
        std::fill(best, best + rows, 0);
        return;
    }
    // About two spans per participant over all the rows.
    const int64_t want = 2 * int64_t(vm::apex::det_pool_global()->participants()) / rows;
    const int64_t spans = std::clamp<int64_t>(want, 1, std::min<int64_t>((V + kMinSpan - 1) / kMinSpan, kMaxSpans));
    const int64_t span = (V + spans - 1) / spans;
    thread_local std::vector<int64_t> span_best;
    span_best.resize(size_t(rows * spans));
    int64_t* top = span_best.data(); // the caller's, not each worker's own
    on_pool(int(rows * spans), [&](int item) {
        const int64_t j = item / spans, first = item % spans * span, end = std::min(V, first + span);
        float* row = logits + j * V;
        if (first >= end) {
            top[item] = -1;
            return;
        }
        vmb_sanitize_f32(row + first, size_t(end - first));
        top[item] = std::max_element(row + first, row + end) - row;
    });
    for (int j = 0; j < rows; ++j) {
        const float* row = logits + j * V;
        int64_t b = -1;
        for (int64_t k = 0; k < spans; ++k) {
            const int64_t at = top[j * spans + k];
            if (at >= 0 && (b < 0 || row[b] < row[at])) b = at;
        }
        best[j] = int32_t(std::max<int64_t>(b, 0));
    }
}

} // namespace vm::zov4
