/*
 * Turns a Gemini SSE body into one response. consumeLine takes each line's data payload, parses
 * it, and passes JSON objects to handleChunk. handleChunk updates usage, appends text and records
 * function calls, reading only the first candidate, and forwards text and calls to onDelta as they
 * arrive. finish builds the response from what has accumulated so far.
 */
#include "VivirovKit/Providers/GeminiStreamDecoder.h"

#include "VivirovKit/Providers/LLMProviderSupport.h"

namespace vivirov {

namespace {

// A null list counts as not a list, while an empty list passes, so callers check for emptiness
// themselves.
bool isListOfObjects(const json::Value* list) {
    if (!list) return false;
    for (const auto& element : *list)
        if (!element.is_object()) return false;
    return true;
}

} // namespace

GeminiStreamDecoder::GeminiStreamDecoder(OnDelta onDelta) : onDelta_(std::move(onDelta)) {}

// An unknown reason is kept verbatim in StopReason::other.
StopReason GeminiStreamDecoder::mapFinishReason(const std::string& reason) {
    if (reason == "STOP") return StopReason::endTurn();
    if (reason == "MAX_TOKENS") return StopReason::length();
    if (reason == "SAFETY") return StopReason::contentFilter();
    return StopReason::other(reason);
}

// Lines without a data payload are ignored, as are payloads that do not parse or are not objects.
// The result is always true because the stream has no end marker.
bool GeminiStreamDecoder::consumeLine(std::string_view line) {
    auto payload = LLMProviderSupport::dataPayload(line);
    if (!payload) return true;
    auto chunk = LLMProviderSupport::parseEvent(*payload);
    if (chunk && chunk->is_object()) handleChunk(*chunk);
    return true;
}

void GeminiStreamDecoder::handleChunk(const json::Value& chunk) {
    // Each chunk that carries usage replaces the earlier counts instead of adding to them, so the
    // last report wins.
    if (const json::Value* usage = json::objectMember(chunk, "usageMetadata")) {
        if (auto prompt = json::integerMember(*usage, "promptTokenCount")) promptTokens_ = *prompt;
        if (auto completion = json::integerMember(*usage, "candidatesTokenCount")) completionTokens_ = *completion;
    }
    const json::Value* candidates = json::arrayMember(chunk, "candidates");
    // Only the first candidate is read; a chunk with no candidates, or with one that is not an
    // object, can still carry usage.
    if (!isListOfObjects(candidates) || candidates->empty()) return;
    const json::Value& candidate = candidates->front();

    const json::Value* content = json::objectMember(candidate, "content");
    const json::Value* parts = content ? json::arrayMember(*content, "parts") : nullptr;
    if (isListOfObjects(parts)) {
        for (const auto& part : *parts) {
            if (auto text = json::stringMember(part, "text"); text && !text->empty()) {
                answer_ += *text;
                if (onDelta_) onDelta_(StreamDelta::text(*text));
            }
            const json::Value* function = json::objectMember(part, "functionCall");
            auto name = function ? json::stringMember(*function, "name") : std::nullopt;
            // A part without a function name is taken as text only.
            if (!name) continue;
            const json::Value* args = json::objectMember(*function, "args");
            // The id is the name plus the count of calls seen before this one. If "a" came first,
            // a later "search" call gets "search-1".
            ProviderToolCall call{*name + "-" + std::to_string(calls_.size()), *name,
                                  args ? LLMProviderSupport::flattenArguments(*args)
                                       : std::map<std::string, std::string>{},
                                  json::stringMember(part, "thoughtSignature").value_or("")};
            calls_.push_back(call);
            sawFunctionCall_ = true;
            if (onDelta_) onDelta_(StreamDelta::toolCall(std::move(call)));
        }
    }
    // finishReason may arrive in any chunk; the last one seen wins.
    if (auto finish = json::stringMember(candidate, "finishReason")) stopReason_ = mapFinishReason(*finish);
}

ProviderResponse GeminiStreamDecoder::finish() {
    // Any function call turns the stop reason into toolUse, whatever finishReason said.
    return ProviderResponse{answer_, calls_, sawFunctionCall_ ? StopReason::toolUse() : stopReason_,
                            TokenUsage{promptTokens_, completionTokens_}};
}

} // namespace vivirov
