#include "VivirovVizivurad/Core/Activity/SwarmKVPager.h"

#include <limits>

#include "VivirovVizivurad/Core/EngineHost/VMEngineGateway.h"
#include "vm_swarm.h"

namespace vivirov {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The engine takes both as signed 32-bit values: larger ones are refused here
// rather than wrapped into another agent or a negative length.
bool fits(uint32_t agentID, int64_t bytes) { return agentID <= kInt32Max && bytes >= 0 && bytes <= kInt32Max; }

} // namespace

SwarmKVPager::SwarmKVPager(std::shared_ptr<VMEngineGateway> gateway) : gateway_(std::move(gateway)) {}

bool SwarmKVPager::pageIn(uint32_t agentID, void* dst, int64_t bytes) const {
    EngineWrapper* handle = gateway_ ? gateway_->engineHandle() : nullptr;
    if (!handle || !fits(agentID, bytes)) return false;
    return vmb_kv_page_in(handle, int32_t(agentID), dst, int32_t(bytes)) == 0;
}

bool SwarmKVPager::pageOut(uint32_t agentID, const void* src, int64_t bytes) const {
    EngineWrapper* handle = gateway_ ? gateway_->engineHandle() : nullptr;
    if (!handle || !fits(agentID, bytes)) return false;
    return vmb_kv_page_out(handle, int32_t(agentID), src, int32_t(bytes)) == 0;
}

} // namespace vivirov
