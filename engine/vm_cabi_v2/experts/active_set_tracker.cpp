/*
 * Keeps a least-recently-routed list of resident (layer, expert) pairs under both a count limit
 * and a byte budget. It feeds the hot ids in the residency bias, which routing reads back as a
 * fixed logit boost. on_routed is the only writer: a hit refreshes recency, and a miss evicts from
 * the oldest end until the new pair fits. The map holds each pair's bytes, and order_ holds the
 * recency.
 */
#include "vm_cabi_v2/experts/active_set_tracker.h"

#include <algorithm>
#include <cmath>

namespace vm::apex {

bool ActiveSetTracker::on_routed(int32_t layer, int32_t expert, uint64_t bytes) {
    const ExpertKey key{layer, expert};
    // A hit moves the key to the back of order_ with a linear remove, so order_ never holds a key
    // twice. The stored bytes are not updated.
    if (resident_.count(key)) {
        order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
        order_.push_back(key);
        bias.mark_hot(expert);
        return true;
    }
    size_t evicted = 0;
    // Evicts oldest-first while the count is at the limit or the bytes would overflow. A negative
    // max_entries counts as 0. The loop stops once order_ is used up, so a pair larger than the
    // whole budget still gets inserted after everything else is gone. For example, with
    // max_entries 2 and A and B resident, routing C evicts only A.
    while ((resident_.size() >= size_t(std::max(max_entries, 0)) || byte_budget < tracked_bytes_ + bytes) &&
           evicted < order_.size()) {
        const ExpertKey old = order_[evicted++];
        if (auto it = resident_.find(old); it != resident_.end()) {
            tracked_bytes_ -= it->second;
            resident_.erase(it);
            bias.erase(old.expert);
        }
    }
    // The evicted prefix is removed in one erase after the loop, not once per key.
    order_.erase(order_.begin(), order_.begin() + std::ptrdiff_t(evicted));
    resident_.emplace(key, bytes);
    tracked_bytes_ += bytes;
    order_.push_back(key);
    bias.mark_hot(expert);
    return false;
}

// Flooring alpha at 1.0001 keeps the boost positive. The default 1.08 gives about 0.077.
float ActiveSetTracker::boost() const { return std::log(std::max(boost_alpha, 1.0001f)); }

// This is a linear scan of every resident pair, so apply_boost costs n_expert times the resident
// count.
bool ActiveSetTracker::resident_anywhere(int32_t expert) const {
    for (const auto& [key, bytes] : resident_)
        if (key.expert == expert) return true;
    return false;
}

void ActiveSetTracker::apply_boost(float* sel, int n_expert) const {
    const float lambda = boost();
    for (int e = 0; e < n_expert; ++e)
        if (bias.is_hot(e) || resident_anywhere(e)) sel[e] += lambda;
}

uint64_t ActiveSetTracker::bytes_of(int32_t layer, int32_t expert) const {
    auto it = resident_.find({layer, expert});
    return it == resident_.end() ? 0 : it->second;
}

} // namespace vm::apex
