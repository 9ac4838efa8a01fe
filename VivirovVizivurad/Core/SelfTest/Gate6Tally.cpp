/*
 * Implements the stress gate's locked tally, counters, error list and stop flag, and the writer
 * loop that moves finished jobs' rows into the store. recordDone counts a job and queues its row;
 * each writer drains the oldest rows, stores them in one call, counts rows and batches, and exits
 * only once the flag is set and nothing is pending.
 */
#include "VivirovVizivurad/Core/SelfTest/Gate6Tally.h"

#include <exception>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"

namespace vivirov::gate6 {

void Tally::recordDone(Message row, bool wasPreempted) {
    std::lock_guard lock(lock_);
    ++done_;
    if (wasPreempted) ++preempt_;
    pending_.push_back(std::move(row));
}

std::vector<Message> Tally::drain(size_t k) {
    std::vector<Message> out;
    std::lock_guard lock(lock_);
    // With 300 rows pending and k of 256, one drain takes 256 and the next takes 44.
    const size_t m = std::min(pending_.size(), k);
    out.reserve(m);
    // Moving from the front of a deque costs only the rows taken.
    for (size_t i = 0; i < m; ++i) {
        out.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
    return out;
}

int64_t Tally::done() const {
    std::lock_guard lock(lock_);
    return done_;
}

int64_t Tally::preempt() const {
    std::lock_guard lock(lock_);
    return preempt_;
}

bool Tally::pendingEmpty() const {
    std::lock_guard lock(lock_);
    return pending_.empty();
}

void Counter::add(int64_t k) {
    std::lock_guard lock(lock_);
    n_ += k;
}

int64_t Counter::value() const {
    std::lock_guard lock(lock_);
    return n_;
}

void ErrList::append(std::string text) {
    std::lock_guard lock(lock_);
    items_.push_back(std::move(text));
}

std::vector<std::string> ErrList::items() const {
    std::lock_guard lock(lock_);
    return items_;
}

void Flag::set() {
    std::lock_guard lock(lock_);
    v_ = true;
}

bool Flag::value() const {
    std::lock_guard lock(lock_);
    return v_;
}

void writerLoop(const WriterContext& w) {
    for (;;) {
        std::vector<Message> batch = w.tally.drain(w.batchSize);
        if (!batch.empty()) {
            try {
                w.store.appendMessageBatch(batch);
                w.rows.add(int64_t(batch.size()));
                w.batches.add(1);
            } catch (const std::exception& e) {
                // A failed batch adds no rows, so the written count falls short of the done count
                // by its size.
                w.errors.append(std::string("appendMessageBatch: ") + e.what());
            }
            // Going straight back to drain skips the sleep, so a backlog is written without
            // pauses.
            continue;
        }
        // The flag is read first, so a row recorded before the flag was set is already pending
        // when emptiness is asked.
        if (w.flag.value() && w.tally.pendingEmpty()) return;
        w.clock.sleepFor(5'000'000);
    }
}

} // namespace vivirov::gate6
