#pragma once
// A history as the tool-calling APIs take it. OpenAI, Anthropic and Gemini
// refuse a whole request when a tool call has no result, a result answers
// no call, a call gets two results, or something else stands between a call
// and its results; histories break those rules in ordinary ways (a call
// written as text whose result went back as text, a run stopped between a
// call and its result, a trimmed history). Every client sends its history
// through paired() first.
#include <string>
#include <vector>

#include "VivirovKit/Providers/ProviderTypes.h"

namespace vivirov::ToolExchanges {

// The same conversation in which every assistant message's calls are
// followed at once by exactly one tool message each, in call order:
// - a call without a result is dropped from the message's calls (its text
//   stays), and an assistant message left with neither text nor calls goes;
// - further results to one call join its first result, so it is answered once;
// - messages that stood between a call and its results follow them, in order;
// - a result that answers no call becomes a user message in resultText form;
// - calls of one message that share an id (or have none) get distinct ids,
//   the results that pair with them by order following suit.
std::vector<ProviderChatMessage> paired(const std::vector<ProviderChatMessage>& messages);

// A tool's result as text in the conversation, for a call written as text
// or a result with no call to pair with.
std::string resultText(const std::string& toolName, const std::string& content);

} // namespace vivirov::ToolExchanges
