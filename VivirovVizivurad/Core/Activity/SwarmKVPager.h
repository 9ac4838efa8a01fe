#pragma once
#include <cstdint>
#include <memory>

namespace vivirov {

class VMEngineGateway;

// Moves an agent's saved KV blob between a buffer and the engine's KV pager
// on the gateway's engine. Keeps no state and takes no lock: the engine's
// pager orders its own reads and writes. Any thread.
class SwarmKVPager {
public:
    explicit SwarmKVPager(std::shared_ptr<VMEngineGateway> gateway);

    // True exactly when the engine moved the whole blob. False without an
    // engine, when the engine refuses or fails, and for an agent id or byte
    // count the engine's 32-bit signed interface cannot carry.
    bool pageIn(uint32_t agentID, void* dst, int64_t bytes) const;
    bool pageOut(uint32_t agentID, const void* src, int64_t bytes) const;

private:
    std::shared_ptr<VMEngineGateway> gateway_;
};

} // namespace vivirov
