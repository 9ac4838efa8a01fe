#include "VivirovKit/Agentic/ToolCallTextForms.h"

#include "VivirovKit/Agentic/GraphemeText.h"
#include "VivirovKit/Agentic/LooseToolCallParser.h"
#include "VivirovKit/Agentic/ToolCallEnvelope.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/ToolExchanges.h"
#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Tools/ToolArguments.h"

namespace vivirov {

namespace {

// Arguments given but not as an object would run the call without what the
// model meant, on a card with nothing to judge: the reason it is not run.
std::optional<std::string> unreadableArguments(std::string_view innerJSON, const std::string& tool) {
    const auto object = json::parse(innerJSON);
    if (!object || !object->is_object()) return std::nullopt;
    bool given = false;
    for (const char* key : {"args", "arguments"}) {
        const auto member = object->find(key);
        if (member == object->end() || member->is_null()) continue;
        if (LLMProviderSupport::objectArguments(*member)) return std::nullopt;
        given = true;
    }
    if (!given) return std::nullopt;
    return LLMProviderSupport::argumentsNotAnObject(tool + " in a <tool_call> of the answer", "it was not run");
}

} // namespace

std::vector<ProviderToolCall> ToolCallTextForms::parseTextToolCalls(std::string_view text,
                                                                    const std::set<std::string>& knownTools,
                                                                    std::string* refusal) {
    std::vector<ProviderToolCall> calls;
    bool refused = false;
    GraphemeText characters(text);
    size_t rest = 0; // character where the unread rest begins
    // Every envelope is read: the loop bounds how many calls one answer may
    // make, for written calls as for sent ones, and must see them all.
    for (size_t n = 0;; ++n) {
        auto envelope = ToolCallEnvelope::find(characters, rest);
        if (!envelope) break;
        std::string_view inner = text.substr(envelope->innerStart, envelope->innerEnd - envelope->innerStart);
        if (!json::nestsWithin(inner)) {
            if (refusal && !refused) *refusal = json::nestedTooDeep("a <tool_call> of the answer is", "it was not run");
            refused = true;
        } else if (auto call = toolCall(inner, "txt-" + std::to_string(n))) {
            if (auto why = unreadableArguments(inner, call->name)) {
                if (refusal && !refused) *refusal = *why;
                refused = true;
            } else {
                calls.push_back(std::move(*call));
            }
        }
        if (envelope->suffixCharacter <= rest) break; // no progress
        rest = envelope->suffixCharacter;
    }
    if (calls.empty() && !refused) return LooseToolCallParser::parseLooseToolCalls(text, knownTools);
    return calls;
}

namespace {

// A tag still arriving at the end of the text: "<", "<tool_c", "</tool_".
size_t partialTagAtEnd(std::string_view text) {
    const size_t lt = text.rfind('<');
    if (lt == std::string_view::npos) return text.size();
    const std::string_view tail = text.substr(lt);
    for (std::string_view tag : {std::string_view("<tool_call>"), std::string_view("</tool_call>")})
        if (tail.size() < tag.size() && tag.substr(0, tail.size()) == tail) return lt;
    return text.size();
}

// A call written on a line of its own leaves no empty line behind: the
// line breaks before it go with it when a line break or the end follows.
void dropBreaksBeforeCall(std::string& shown, std::string_view rest) {
    if (!rest.empty() && rest.front() != '\n' && rest.front() != '\r') return;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
}

} // namespace

std::string ToolCallTextForms::withoutEnvelopes(std::string_view text) {
    constexpr std::string_view tag = "<tool_call>";
    if (text.find('<') == std::string_view::npos) return std::string(text);
    GraphemeText characters(text);
    std::string shown;
    size_t kept = 0; // byte where the text not yet copied begins
    while (kept < text.size()) {
        const size_t next = text.find(tag, kept);
        if (next == std::string_view::npos) break;
        auto envelope = ToolCallEnvelope::find(characters, characters.characterAtOrAfter(next));
        shown.append(text.substr(kept, next - kept));
        if (envelope && envelope->tagStart == next) {
            kept = envelope->suffixStart;
            dropBreaksBeforeCall(shown, text.substr(kept));
            continue;
        }
        // Without an object: a closed tag pair still goes; an open one is
        // the call still arriving, and the rest goes with it.
        constexpr std::string_view closing = "</tool_call>";
        const size_t close = text.find(closing, next + tag.size());
        if (close == std::string_view::npos) {
            dropBreaksBeforeCall(shown, {});
            return shown;
        }
        kept = close + closing.size();
        dropBreaksBeforeCall(shown, text.substr(kept));
    }
    if (kept < text.size()) shown.append(text.substr(kept));
    if (const size_t partial = partialTagAtEnd(shown); partial < shown.size()) {
        shown.resize(partial);
        dropBreaksBeforeCall(shown, {});
    }
    return shown;
}

std::optional<ProviderToolCall> ToolCallTextForms::toolCall(std::string_view innerJSON, std::string id) {
    auto object = json::parse(innerJSON);
    if (!object || !object->is_object()) return std::nullopt;

    std::optional<std::string> name;
    if (auto tool = object->find("tool"); tool != object->end() && tool->is_string())
        name = tool->get<std::string>();
    else
        name = json::stringMember(*object, "name");
    if (!name || name->empty()) return std::nullopt;

    ProviderToolCall call;
    call.id = std::move(id);
    call.name = std::move(*name);
    call.arguments = callArguments(*object);
    return call;
}

void ToolCallTextForms::appendObservation(std::vector<ProviderChatMessage>& messages, bool textMode,
                                          const ProviderToolCall& call, const std::string& content) {
    if (textMode) {
        messages.push_back(ProviderChatMessage::make(ProviderRole::user, ToolExchanges::resultText(call.name, content)));
        return;
    }
    auto message = ProviderChatMessage::make(ProviderRole::tool, content);
    message.toolCallID = call.id;
    message.toolName = call.name;
    messages.push_back(std::move(message));
}

} // namespace vivirov
