#pragma once
// The built-in OpenAI-compatible slot: its provider id and the key-store
// accounts that hold its key and base URL. The router and the settings read
// the same accounts.

namespace vivirov {

inline constexpr const char* kCompatSlotID = "openai-compat";
inline constexpr const char* kCompatKeyAccount = "OpenAI-Compat";
inline constexpr const char* kCompatBaseAccount = "OpenAI-Compat-Base";

} // namespace vivirov
