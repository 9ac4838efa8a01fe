#include "VivirovVizivurad/Core/Transcript/TranscriptRules.h"

#include "VivirovKit/Support/Env.h"

namespace vivirov::TranscriptRules {

QString BadgeRow::key() const {
    switch (kind) {
    case Kind::tool: return QStringLiteral("tool-indicator");
    case Kind::synthesizing: return QStringLiteral("synthesizing-indicator");
    case Kind::none: break;
    }
    return {};
}

BadgeRow badgeFor(const TransactionState& state) {
    using K = TransactionState::Kind;
    switch (state.kind) {
    case K::executingTool: return {BadgeRow::Kind::tool, state.name};
    case K::transactionOpen:
    case K::validating:
    case K::rollingBack:
    case K::penaltyInjected: return {BadgeRow::Kind::synthesizing, {}};
    case K::idle:
    case K::decodingProse: break;
    }
    return {};
}

bool isStreamingRow(const std::vector<ChatMessage>& messages, size_t index, bool pillarStreaming) {
    return pillarStreaming && !messages.empty() && index + 1 == messages.size() &&
           messages[index].role == Role::assistant;
}

// What tells a growing text's changes apart: its size and its last bytes,
// never a copy of a text that may be hundreds of megabytes.
std::string textMark(const std::string& text) {
    constexpr size_t tail = 64;
    return std::to_string(text.size()) + ':' + text.substr(text.size() > tail ? text.size() - tail : 0);
}

std::optional<std::string> followedContent(const std::vector<ChatMessage>& messages) {
    if (messages.empty()) return std::nullopt;
    // Tool rows come after the answer they belong to, which keeps growing
    // above them: its text is followed too.
    std::string followed = textMark(messages.back().content);
    for (size_t i = messages.size(); i-- > 0 && messages[i].role == Role::toolCall;) {
        // A tool row grows too: its arguments stream in, its result (or the
        // stop that ended it) arrives as a line of its own.
        const ChatMessage& tool = messages[i];
        followed += '\x1f';
        followed += tool.toolArgsPreview.value_or("");
        followed += '\x1f';
        followed += tool.toolResult.value_or("");
        followed += tool.toolExecuting ? "\x1f" "1" : "\x1f" "0";
        if (i > 0 && messages[i - 1].role == Role::assistant) {
            followed += '\x1f';
            followed += textMark(messages[i - 1].content);
            break;
        }
    }
    return followed;
}

bool showsRecallStrip() { return env::isOn("VIVIROV_SHOW_RECALL"); }

QString imagePillLabel(const std::string& name, int width, int height, bool sent) {
    const QString label = QString::fromStdString(name) + QStringLiteral(" \u00B7 ") + QString::number(width) +
                          QChar(0x00D7) + QString::number(height);
    return sent ? label : label + QStringLiteral(" \u00B7 ") + imageNotSent;
}

} // namespace vivirov::TranscriptRules
