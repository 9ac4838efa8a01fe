#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Store/StoreRecords.h"

namespace vivirov {

class Clock;
class DatabaseManager;

// The stress gate's write path: finished jobs' rows pile up in a tally fed
// from the engine's callback thread, and writer threads store them in
// batches, one transaction each. Every object guards its own fields with its
// own lock and no code holds two of them at once.
namespace gate6 {

class Tally {
public:
    void recordDone(Message row, bool wasPreempted);
    // The oldest rows, at most k, removed from the front.
    std::vector<Message> drain(size_t k);
    int64_t done() const;
    int64_t preempt() const;
    bool pendingEmpty() const;

private:
    mutable std::mutex lock_;
    int64_t done_ = 0;
    int64_t preempt_ = 0;
    std::deque<Message> pending_;
};

class Counter {
public:
    void add(int64_t k);
    int64_t value() const;

private:
    mutable std::mutex lock_;
    int64_t n_ = 0;
};

class ErrList {
public:
    void append(std::string text);
    std::vector<std::string> items() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> items_;
};

// Set once, when the spawner stops waiting for jobs; never reset.
class Flag {
public:
    void set();
    bool value() const;

private:
    mutable std::mutex lock_;
    bool v_ = false;
};

struct WriterContext {
    Tally& tally;
    Flag& flag;
    DatabaseManager& store;
    Counter& rows;
    Counter& batches;
    ErrList& errors;
    Clock& clock;
    size_t batchSize = 256;
};

// Writes batches until the flag is set and nothing is pending. A failed
// batch is recorded and dropped; an idle writer looks again after 5 ms.
void writerLoop(const WriterContext& w);

} // namespace gate6
} // namespace vivirov
