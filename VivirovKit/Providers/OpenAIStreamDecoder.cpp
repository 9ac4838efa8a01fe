/*
 * Turns the lines of one chat-completions event stream into callbacks and a finished
 * ProviderResponse. consumeLine takes each data payload and parses it. handleChunk reads only the
 * first choice: reasoning and content go through the think parser and emitPieces, and tool-call
 * fragments go to handleToolFragment, which gathers the id, name and argument text by index.
 * finish must be called last: it flushes the parser, rebuilds the content with any reasoning in
 * think tags, emits the gathered calls and settles the stop reason.
 */
#include "VivirovKit/Providers/OpenAIStreamDecoder.h"

#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {

// The first `n` bytes at most, cut before a character that would not fit.
std::string firstBytes(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

} // namespace

OpenAIStreamDecoder::OpenAIStreamDecoder(std::string providerID, OnDelta onDelta, std::optional<bool> surfaceReasoning)
    : providerID_(std::move(providerID)), onDelta_(std::move(onDelta)), think_(surfaceReasoning) {}

StopReason OpenAIStreamDecoder::mapFinishReason(const std::string& reason) {
    if (reason == "stop") return StopReason::endTurn();
    if (reason == "tool_calls") return StopReason::toolUse();
    if (reason == "length") return StopReason::length();
    if (reason == "content_filter") return StopReason::contentFilter();
    // An unknown reason keeps its text, and StopReason equality compares that text only for
    // `other`.
    return StopReason::other(reason);
}

void OpenAIStreamDecoder::emitPieces(const std::vector<ThinkStreamParser::Piece>& pieces) {
    for (const auto& piece : pieces) {
        if (piece.kind == ThinkStreamParser::Piece::Kind::reasoning) {
            if (onDelta_) onDelta_(StreamDelta::reasoning(piece.text));
        } else {
            answer_ += piece.text;
            if (onDelta_) onDelta_(StreamDelta::text(piece.text));
        }
    }
}

bool OpenAIStreamDecoder::consumeLine(std::string_view line) {
    auto payload = LLMProviderSupport::dataPayload(line);
    // A line with no data payload is skipped, and reading goes on.
    if (!payload) return true;
    if (*payload == "[DONE]") return false;
    auto chunk = LLMProviderSupport::parseEvent(*payload);
    // An event that yields no object is skipped without ending the stream.
    if (chunk && chunk->is_object()) handleChunk(*chunk);
    return true;
}

void OpenAIStreamDecoder::handleChunk(const json::Value& chunk) {
    const json::Value* choices = json::arrayMember(chunk, "choices");
    if (!choices || choices->empty()) return;
    // One non-object choice drops the whole chunk, finish reason and usage included. After this
    // check only the first choice is read.
    for (const auto& c : *choices)
        if (!c.is_object()) return;
    const json::Value& choice = choices->front();

    if (const json::Value* delta = json::objectMember(choice, "delta")) {
        // Reasoning and content share one parser, reasoning first, so a think tag split across
        // chunks is held back until it is whole.
        if (auto reasoning = json::stringMember(*delta, "reasoning_content"); reasoning && !reasoning->empty())
            emitPieces(think_.feed(*reasoning, true));
        if (auto content = json::stringMember(*delta, "content"); content && !content->empty())
            emitPieces(think_.feed(*content, false));
        if (const json::Value* calls = json::arrayMember(*delta, "tool_calls")) {
            bool allObjects = true;
            // The list is taken only if every fragment is an object. Otherwise none of it counts,
            // and toolCallsSeen_ stays as it was.
            for (const auto& c : *calls) allObjects = allObjects && c.is_object();
            if (allObjects) {
                // The words before a call end where it begins: release the
                // tail held back for a split think tag now, or it would be
                // shown after the call's row.
                if (!toolCallsSeen_) emitPieces(think_.flush());
                toolCallsSeen_ = true;
                for (const auto& fragment : *calls) handleToolFragment(fragment);
            }
        }
    }
    // The last finish_reason seen wins.
    if (auto finish = json::stringMember(choice, "finish_reason")) stopReason_ = mapFinishReason(*finish);
    if (const json::Value* usage = json::objectMember(chunk, "usage")) {
        // Each usage object replaces the earlier counts, and a missing count becomes 0.
        promptTokens_ = json::integerMember(*usage, "prompt_tokens").value_or(0);
        completionTokens_ = json::integerMember(*usage, "completion_tokens").value_or(0);
    }
}

void OpenAIStreamDecoder::handleToolFragment(const json::Value& fragment) {
    if (fragment.empty()) return;
    auto index = json::integerMember(fragment, "index");
    // A fragment without an integer index has nowhere to go and is dropped; the index keys all
    // three maps.
    if (!index) return;
    const int64_t i = *index;
    largestIndex_ = std::max(largestIndex_, i);
    const json::Value* function = json::objectMember(fragment, "function");
    if (function) {
        // Only a non-empty name is stored, and a later one replaces it.
        if (auto name = json::stringMember(*function, "name"); name && !name->empty()) names_[i] = *name;
    }
    if (auto id = json::stringMember(fragment, "id"); id && !id->empty()) ids_[i] = *id;
    if (function) {
        if (auto args = json::stringMember(*function, "arguments"); args && !args->empty()) {
            std::string& text = arguments_[i];
            // Once the head is whole, later fragments change nothing it shows
            // (but the name, which comes once, with the first fragments).
            const bool headGrows = text.size() < kProgressHead;
            text += *args;
            auto name = names_.find(i);
            if (onDelta_ && headGrows)
                onDelta_(StreamDelta::toolArgProgress(int(i), name == names_.end() ? "tool" : name->second,
                                                      firstBytes(text, kProgressHead)));
        }
    }
}

ProviderResponse OpenAIStreamDecoder::finish() {
    // The flush comes first, so a tail held back for a possible tag still reaches answer_.
    emitPieces(think_.flush());
    ProviderResponse response;
    response.content = answer_;
    if (!think_.reasoning().empty())
        response.content = "<think>\n" + think_.reasoning() + "\n</think>\n" + answer_;

    if (toolCallsSeen_) {
        // Calls are built from names_ alone, in ascending index order. An index with only an id or
        // arguments yields no call, and negative indexes are skipped.
        for (auto& [index, name] : names_) {
            if (index < 0 || index > largestIndex_) continue;
            auto id = ids_.find(index);
            auto args = arguments_.find(index);
            ProviderToolCall call{
                id != ids_.end() ? id->second : "call_" + std::to_string(index), name,
                LLMProviderSupport::nativeCallArguments(name, args != arguments_.end() ? args->second : "")};
            response.toolCalls.push_back(call);
            // Tool-call deltas are sent only here, after all streamed text.
            if (onDelta_) onDelta_(StreamDelta::toolCall(std::move(call)));
        }
        // Only a turn that actually asks for a tool is a tool-use turn: an
        // empty or nameless tool_calls list on a finished answer must not
        // make the caller wait for calls that never come.
        if (stopReason_ == StopReason::endTurn() && !response.toolCalls.empty()) stopReason_ = StopReason::toolUse();
    }
    // The clean-up sees the content with its think wrapper already added.
    if (OpenAIProvider::isRizeruFamily(providerID_))
        response.content = OpenAIProvider::stripEmptyThinkWrappers(response.content);
    response.stopReason = stopReason_;
    // Usage is always set, and it is zero when the stream reported none.
    response.usage = TokenUsage{promptTokens_, completionTokens_};
    return response;
}

} // namespace vivirov
