/*
 * Keeps the verdicts in one mutex-guarded vector that is searched linearly. Entries with equal
 * call and run are taken oldest first, one per take. A gate's leftovers are dropped by its pointer
 * alone, whatever run they came from.
 */
#include "VivirovVizivurad/Core/Chat/LoopVerdicts.h"

#include <algorithm>

namespace vivirov {

void LoopVerdicts::record(const void* gate, const ProviderToolCall& call, const std::stop_token& run,
                          CallVerdict verdict) {
    std::lock_guard guard(lock_);
    entries_.push_back({gate, call, run, verdict});
}

std::optional<CallVerdict> LoopVerdicts::take(const ProviderToolCall& call, const std::stop_token& run) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.call == call && e.run == run; });
    if (it == entries_.end()) return std::nullopt;
    // The verdict is copied out before erase invalidates the iterator.
    const CallVerdict verdict = it->verdict;
    entries_.erase(it);
    return verdict;
}

void LoopVerdicts::withdraw(const void* gate) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [gate](const Entry& e) { return e.gate == gate; });
}

size_t LoopVerdicts::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

} // namespace vivirov
