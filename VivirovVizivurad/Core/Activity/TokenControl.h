#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

namespace vivirov {

class Clock;

// Counts the tokens of one console request on the engine's result thread and
// stamps the first and the latest; after the final one it reports the count
// and both stamps once, outside its lock. Every call counts, the final one too.
class TokenControl {
public:
    using OnDone = std::function<void(int count, uint64_t firstNs, uint64_t lastNs)>;

    TokenControl(Clock& clock, OnDone onDone);
    void tick(bool isDone);

    int count() const;
    // The final call has been counted.
    bool finished() const;
    // The decode rate of `count` tokens stamped `firstNs` to `lastNs`: the
    // intervals between them per second; none below two tokens or a zero span.
    static bool rate(int count, uint64_t firstNs, uint64_t lastNs, double& tps);

private:
    Clock& clock_;
    OnDone onDone_;
    mutable std::mutex mutex_;
    int count_ = 0;
    uint64_t firstNs_ = 0;
    uint64_t lastNs_ = 0;
    bool finished_ = false;
};

} // namespace vivirov

// The engine's per-request token hook: the context is the console's hook
// context for the request (RuzorAvirEngine::HookContext).
extern "C" void ruzorAvirTokenHook(uint32_t agentID, int32_t token, bool isFinal, void* ctx);
