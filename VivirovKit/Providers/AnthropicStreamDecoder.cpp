/*
 * Decodes the server-sent event stream of one streamed Anthropic reply. consumeLine collects an
 * event's type and data lines and hands the whole event to handleEvent at the blank line that ends
 * it. handleEvent keeps per-index state for content blocks (block type, tool call id, name and
 * argument fragments) and turns each finished tool_use block into a call. Text and finished calls
 * go to onDelta_ as they arrive and are also accumulated, together with token counts and the stop
 * reason, for finish to return.
 */
#include "VivirovKit/Providers/AnthropicStreamDecoder.h"

#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Support/Json.h"

namespace vivirov {

AnthropicStreamDecoder::AnthropicStreamDecoder(OnDelta onDelta) : onDelta_(std::move(onDelta)) {}

StopReason AnthropicStreamDecoder::mapStopReason(const std::string& reason) {
    // stop_sequence counts as an ordinary end of turn. Any reason text not listed here is kept
    // inside other.
    if (reason == "end_turn" || reason == "stop_sequence") return StopReason::endTurn();
    if (reason == "tool_use") return StopReason::toolUse();
    if (reason == "max_tokens") return StopReason::length();
    return StopReason::other(reason);
}

bool AnthropicStreamDecoder::consumeLine(std::string_view line) {
    // A blank line ends an event. An event that never had an event line is dropped along with its
    // data.
    if (line.empty()) {
        if (!pendingType_.empty()) handleEvent(pendingType_, pendingData_);
        pendingType_.clear();
        pendingData_.clear();
        return true;
    }
    // Only "event: " with its space sets the type, while data lines take either form. Several data
    // lines are joined with no separator, and lines with any other prefix are ignored.
    if (line.substr(0, 7) == "event: ") pendingType_ = std::string(line.substr(7));
    else if (line.substr(0, 6) == "data: ") pendingData_.append(line.substr(6));
    else if (line.substr(0, 5) == "data:") pendingData_.append(line.substr(5));
    return true;
}

void AnthropicStreamDecoder::handleEvent(const std::string& type, const std::string& data) {
    auto parsed = LLMProviderSupport::parseEvent(data);
    // Data that does not parse as a JSON object is ignored, whatever the event type.
    if (!parsed || !parsed->is_object()) return;
    const json::Value& event = *parsed;

    if (type == "message_start") {
        const json::Value* message = json::objectMember(event, "message");
        const json::Value* usage = message ? json::objectMember(*message, "usage") : nullptr;
        auto input = usage ? json::integerMember(*usage, "input_tokens") : std::nullopt;
        if (input) promptTokens_ = *input;
    } else if (type == "content_block_start") {
        auto index = json::integerMember(event, "index");
        const json::Value* block = json::objectMember(event, "content_block");
        auto blockType = block ? json::stringMember(*block, "type") : std::nullopt;
        if (!index || !blockType) return;
        // A block start at an index already in use replaces its type. For tool_use, the id and
        // name are set or erased so that values from an earlier block at that index never carry
        // over, and the arguments start empty.
        blockTypes_[*index] = *blockType;
        if (*blockType == "tool_use") {
            auto id = json::stringMember(*block, "id");
            auto name = json::stringMember(*block, "name");
            if (id) callIDs_[*index] = *id;
            else callIDs_.erase(*index);
            if (name) toolNames_[*index] = *name;
            else toolNames_.erase(*index);
            arguments_[*index].clear();
        }
    } else if (type == "content_block_delta") {
        auto index = json::integerMember(event, "index");
        const json::Value* delta = json::objectMember(event, "delta");
        auto deltaType = delta ? json::stringMember(*delta, "type") : std::nullopt;
        if (!index || !deltaType) return;
        if (*deltaType == "text_delta") {
            auto text = json::stringMember(*delta, "text");
            if (!text) return;
            // Text is appended to the answer and passed to onDelta_ at once.
            answer_ += *text;
            if (onDelta_) onDelta_(StreamDelta::text(*text));
        } else if (*deltaType == "input_json_delta") {
            auto fragment = json::stringMember(*delta, "partial_json");
            if (!fragment) return;
            auto blockType = blockTypes_.find(*index);
            // Fragments are joined unparsed and parsed only when the block stops. Fragments for an
            // index not known as a tool_use block are dropped.
            if (blockType != blockTypes_.end() && blockType->second == "tool_use") arguments_[*index] += *fragment;
        }
    } else if (type == "content_block_stop") {
        auto index = json::integerMember(event, "index");
        if (!index) return;
        auto blockType = blockTypes_.find(*index);
        if (blockType != blockTypes_.end() && blockType->second == "tool_use") {
            auto id = callIDs_.find(*index);
            auto name = toolNames_.find(*index);
            // A call is emitted only when both id and name are known. Arguments that never arrived
            // are parsed from an empty text.
            if (id != callIDs_.end() && name != toolNames_.end()) {
                auto args = arguments_.find(*index);
                ProviderToolCall call{
                    id->second, name->second,
                    LLMProviderSupport::nativeCallArguments(name->second, args != arguments_.end() ? args->second : "")};
                calls_.push_back(call);
                if (onDelta_) onDelta_(StreamDelta::toolCall(std::move(call)));
            }
        }
        // Type and arguments are cleared at every stop. The id and name stay until the next block
        // start at that index replaces or erases them.
        blockTypes_.erase(*index);
        arguments_.erase(*index);
    } else if (type == "message_delta") {
        const json::Value* delta = json::objectMember(event, "delta");
        auto reason = delta ? json::stringMember(*delta, "stop_reason") : std::nullopt;
        // A message_delta without stop_reason changes nothing, not even the usage.
        if (!reason) return;
        const json::Value* usage = json::objectMember(event, "usage");
        int64_t output = usage ? json::integerMember(*usage, "output_tokens").value_or(0) : 0;
        stopReason_ = mapStopReason(*reason);
        // A missing output count, or one of 0, keeps the earlier count.
        if (output > 0) completionTokens_ = output;
    } else if (type == "error") {
        // An overloaded or failed stream: what arrived so far stays
        // delivered, but the turn is not a finished answer.
        throw LLMProviderError::transport(LLMProviderSupport::errorMessage(data));
    }
}

ProviderResponse AnthropicStreamDecoder::finish() {
    // An event still pending without its closing blank line is discarded, not handled.
    pendingType_.clear();
    pendingData_.clear();
    return ProviderResponse{answer_, calls_, stopReason_, TokenUsage{promptTokens_, completionTokens_}};
}

} // namespace vivirov
