#pragma once
#include <QString>

#include <cstdint>
#include <string>

namespace vivirov {

// A round of a turn whose answer the server writes whole: nothing arrives
// until it is done, which on a CPU can take many minutes. The line under the
// last row says which round waits, how far the server has got where it tells
// (`progress`, from the client), and the time waited, ticking each second.
struct WholeAnswerWait {
    bool waiting = false;
    int round = 1;
    uint64_t sinceNanos = 0; // uptime when the round's request went out
    std::string progress;    // "212 tokens written so far"; empty while unknown

    // "Round 2 · waiting for the whole answer · 212 tokens written so far ·
    // 1 min 24 s"; empty while nothing waits.
    QString line(uint64_t nowNanos) const;
};

} // namespace vivirov
