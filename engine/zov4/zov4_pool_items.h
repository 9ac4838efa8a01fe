#pragma once
// Items of a batched step spread over the process-wide deterministic pool:
// each item wholly on the participant that claims it, so that its bits do
// not depend on the number of participants.
#include <atomic>

#include "vm_cabi_v2/pool/det_pool.h"

namespace vm::zov4 {

// Runs fn(i) for i in [0, n); a lone item stays on the calling thread, where
// a hand-off would cost more than the item.
template <class Fn>
void on_pool(int n, Fn&& fn) {
    if (n < 1) return;
    if (n == 1) {
        fn(0);
        return;
    }
    std::atomic<int> next{0};
    vm::apex::det_pool_global()->parallel([&](int, int) {
        for (int i = next.fetch_add(1, std::memory_order_relaxed); i < n; i = next.fetch_add(1, std::memory_order_relaxed))
            fn(i);
    });
}

} // namespace vm::zov4
