/*
 * Carries a stream's visible deltas from the provider's callback to the UI sink on a thread of its
 * own. push queues a delta under the mutex, run drains the queue in order and delivers each delta,
 * and finish closes the queue and joins the thread. Deltas pushed after finish are dropped; those
 * already queued are still delivered. The sink is locked for each delta, so deltas are dropped
 * once it is gone.
 */
#include "VivirovKit/Agentic/DeltaForwarder.h"

#include <algorithm>

namespace vivirov {

DeltaForwarder::DeltaForwarder(std::weak_ptr<AgenticUISink> sink, int round) : sink_(std::move(sink)), round_(round) {
    // The thread captures `this`, so the forwarder must stay where it is until finish has joined.
    thread_ = std::thread([this] { run(); });
}

// Finishing twice is harmless: the second join is skipped because the thread is no longer
// joinable.
DeltaForwarder::~DeltaForwarder() { finish(); }

void DeltaForwarder::push(const StreamDelta& delta) {
    // Only deltas the UI shows are queued.
    if (std::holds_alternative<StreamDelta::Reasoning>(delta.value) ||
        std::holds_alternative<StreamDelta::ToolCall>(delta.value))
        return;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(delta);
    }
    cv_.notify_one();
}

void DeltaForwarder::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void DeltaForwarder::deliver(AgenticUISink& sink, const StreamDelta& delta) {
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, StreamDelta::Text>) {
                sink.surfaceText(d.text);
            } else if constexpr (std::is_same_v<T, StreamDelta::ToolArgProgress>) {
                // Tool indices map to slots in order of first appearance: deltas for indices 3
                // then 1 get slots 0 and 1.
                auto seen = std::find(streamIndices_.begin(), streamIndices_.end(), d.index);
                if (seen == streamIndices_.end()) seen = streamIndices_.insert(seen, d.index);
                const ToolCallSlot slot{round_, int(seen - streamIndices_.begin())};
                sink.surfaceToolArguments(slot, d.name, d.partialArgs);
            } else if constexpr (std::is_same_v<T, StreamDelta::ContextSummary>) {
                sink.surfaceText("\n" + d.text + "\n");
            } else if constexpr (std::is_same_v<T, StreamDelta::Notice>) {
                if (d.kind == StreamDelta::Notice::Kind::answerComesWhole) sink.surfaceAnswerComesWhole(d.text);
                else sink.surfaceNotice(d.text);
            }
        },
        delta.value);
}

void DeltaForwarder::run() {
    for (;;) {
        StreamDelta delta;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
            // Returns only once closed and empty, so finish waits for every queued delta.
            if (queue_.empty()) return;
            delta = std::move(queue_.front());
            queue_.pop_front();
        }
        if (auto sink = sink_.lock()) deliver(*sink, delta);
    }
}

} // namespace vivirov
