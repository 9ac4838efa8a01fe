/*
 * Rewrites a chat history so that every tool call an assistant message keeps is followed directly
 * by its own result, in call order. paired cuts the history into blocks, each an assistant message
 * with calls plus what follows up to the next assistant message, and pairBlock rebuilds each
 * block. Calls with no result are dropped, and empty or repeated ids are renamed. Tool messages
 * that answer no call become user messages through resultText.
 */
#include "VivirovKit/Providers/ToolExchanges.h"

#include <optional>
#include <set>

#include "VivirovKit/Support/Text.h"

namespace vivirov::ToolExchanges {

namespace {

ProviderChatMessage asText(const ProviderChatMessage& result) {
    return ProviderChatMessage::make(ProviderRole::user,
                                     resultText(result.toolName.value_or("tool"), result.content));
}

bool hasCalls(const ProviderChatMessage& m) {
    return m.role == ProviderRole::assistant && m.toolCalls && !m.toolCalls->empty();
}

// One assistant message with calls and the messages up to the next assistant
// message, written out in the paired order.
void pairBlock(const ProviderChatMessage& call, const std::vector<const ProviderChatMessage*>& block,
               std::vector<ProviderChatMessage>& out) {
    std::vector<bool> used(block.size(), false);
    std::vector<ProviderToolCall> kept;
    std::vector<ProviderChatMessage> answers;
    std::vector<std::string> answeredIDs; // the id each answer was found by
    std::set<std::string> ids;
    for (const auto& c : *call.toolCalls) {
        std::optional<size_t> found;
        for (size_t j = 0; j < block.size() && !found; ++j)
            if (!used[j] && block[j]->role == ProviderRole::tool && block[j]->toolCallID == c.id) found = j;
        if (!found) continue;
        used[*found] = true;
        ProviderToolCall sent = c;
        // An empty or repeated id gets a suffix counted from the kept calls: two calls both "a",
        // each with a result, go out as "a" and "a_2", and the result is rewritten to match.
        if (sent.id.empty() || ids.count(sent.id)) {
            const std::string base = sent.id.empty() ? "call" : sent.id;
            for (int n = int(kept.size()) + 1; ids.count(sent.id = base + "_" + std::to_string(n));) ++n;
        }
        ids.insert(sent.id);
        ProviderChatMessage answer = *block[*found];
        answer.toolCallID = sent.id;
        if (!answer.toolName) answer.toolName = c.name;
        kept.push_back(std::move(sent));
        answers.push_back(std::move(answer));
        answeredIDs.push_back(c.id);
    }

    ProviderChatMessage head = call;
    if (kept.empty()) head.toolCalls.reset();
    else head.toolCalls = kept;
    // A head left with no calls and only white space is dropped.
    if (!kept.empty() || !text::trimmed(head.content).empty()) out.push_back(std::move(head));

    std::vector<ProviderChatMessage> after;
    for (size_t j = 0; j < block.size(); ++j) {
        if (used[j]) continue;
        const ProviderChatMessage& m = *block[j];
        if (m.role != ProviderRole::tool) {
            after.push_back(m);
            continue;
        }
        // A second result to an answered call joins the last answer found by that id.
        std::optional<size_t> joined;
        for (size_t a = 0; a < answers.size(); ++a)
            if (m.toolCallID == answeredIDs[a]) joined = a;
        if (joined) answers[*joined].content += "\n\n" + m.content;
        else after.push_back(asText(m));
    }
    // Results come first, then the block's other messages in their original order.
    for (auto& a : answers) out.push_back(std::move(a));
    for (auto& m : after) out.push_back(std::move(m));
}

} // namespace

std::vector<ProviderChatMessage> paired(const std::vector<ProviderChatMessage>& messages) {
    std::vector<ProviderChatMessage> out;
    out.reserve(messages.size());
    for (size_t i = 0; i < messages.size();) {
        const ProviderChatMessage& m = messages[i];
        if (hasCalls(m)) {
            std::vector<const ProviderChatMessage*> block;
            size_t end = i + 1;
            for (; end < messages.size() && messages[end].role != ProviderRole::assistant; ++end)
                block.push_back(&messages[end]);
            pairBlock(m, block, out);
            i = end;
            continue;
        }
        // A tool message outside any block answers no call, so it goes out as user text.
        out.push_back(m.role == ProviderRole::tool ? asText(m) : m);
        ++i;
    }
    return out;
}

// "grep" and "x" give <tool_result tool="grep">, a newline, x, a newline and </tool_result>.
std::string resultText(const std::string& toolName, const std::string& content) {
    return "<tool_result tool=\"" + toolName + "\">\n" + content + "\n</tool_result>";
}

} // namespace vivirov::ToolExchanges
