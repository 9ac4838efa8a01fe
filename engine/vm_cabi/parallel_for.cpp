#include "parallel_for.h"

#include <atomic>

#include "vm_cabi_v2/pool/det_pool.h"

namespace vm {

// The engine's one pool of CPU workers serves these loops too, so a pass
// that mixes them with deterministic products never runs two sets of
// threads at once. Indices are claimed one at a time from a shared counter.
void parallel_for(size_t n, const std::function<void(size_t)>& fn) {
    if (n == 0) return;
    if (n == 1) {
        fn(0);
        return;
    }
    std::atomic<size_t> next{0};
    apex::det_pool_global()->parallel([&](int, int) {
        for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
             i = next.fetch_add(1, std::memory_order_relaxed))
            fn(i);
    });
}

size_t parallel_threads() { return size_t(apex::det_pool_global()->participants()); }

} // namespace vm
