#pragma once
// What engine creation does for a DeepSeek-V4 model: binds the om2 expert
// packs and sets the chat-quality switches on the forward object.
namespace vivirov {

class VMEngineV2;

void bind_om2_at_create(VMEngineV2& engine);

// Tests only: when set, the bind calls it first, so a test can make the bind
// throw as a failing read or allocation would.
extern void (*g_om2_bind_fault_for_testing)();

} // namespace vivirov
