#pragma once
// Some OpenAI-style servers (llama-server of early 2025 among them) answer a
// streamed request that declares tools with an HTTP error, while the same
// request without streaming is served; started without its chat-template
// switch such a server refuses tool declarations altogether. These helpers
// tell those refusals apart, remember the endpoints that gave them (until the
// server changes: it went away and came back, or a while has passed), and turn a
// whole (unstreamed) completion into the stream chunk the decoder already
// reads, so text, reasoning tags and tool calls take the streamed path.
#include <optional>
#include <string>
#include <string_view>

#include "VivirovKit/Providers/ProviderTypes.h"

namespace vivirov::WholeAnswer {

// An HTTP error whose message says that streaming and tools do not go together.
bool refusesStreamedTools(const LLMProviderError& error);

// An HTTP error whose message says that the server takes no tool
// declarations at all (llama-server started without --jinja, a model without
// tool calling); the streaming refusal above is not one.
bool refusesTools(const LLMProviderError& error);

// The memory of such endpoints (request URLs), shared by every client. A
// refusal is kept kRefusalMemorySeconds (by Clock::current()): a server may be
// restarted with tools turned on at any time.
constexpr double kRefusalMemorySeconds = 600;
void rememberRefusal(const std::string& url);
bool refusedBefore(const std::string& url);
void rememberToolsRefused(const std::string& url);
bool toolsRefusedBefore(const std::string& url);
// The endpoint was found not answering: whatever answers there next is asked
// afresh. `url` may be the request URL or any base it begins with.
void forgetRefusalsAt(const std::string& url);
void forgetRefusals(); // for tests

// True the first time it is asked for this URL in the session: the notice
// below is shown once per endpoint, however often it refuses.
bool firstToolsNotice(const std::string& url);

// The notice of a turn asked again without tools: who refused, what it said,
// and how to give it tools.
std::string toolsRefusedNotice(const std::string& displayName, const std::string& address,
                               const std::string& serverMessage);

// The body of a whole chat completion as one "data:" line of a streamed one;
// none when the body is not a completion object. A body nested past the
// stated depth throws LLMProviderError::decoding, as a streamed event does.
std::optional<std::string> asStreamLine(std::string_view body);

} // namespace vivirov::WholeAnswer
