#pragma once
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Chat/TransactionState.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"

namespace vivirov {

// The view rules of the chat transcript, apart from any widget.
namespace TranscriptRules {

// The one badge row under the last message.
struct BadgeRow {
    enum class Kind { none, tool, synthesizing };
    Kind kind = Kind::none;
    std::string toolName; // tool only
    // "tool-indicator", "synthesizing-indicator"; empty for none.
    QString key() const;
    bool operator==(const BadgeRow&) const = default;
};

BadgeRow badgeFor(const TransactionState& state);

// Only the last row, when it is an assistant row of a streaming pillar.
bool isStreamingRow(const std::vector<ChatMessage>& messages, size_t index, bool pillarStreaming);

// What the list follows: a mark of the last message's text (its size and
// last bytes), and when tool rows end the list, also what those rows show
// and the mark of the answer row above them; none for an empty list.
std::optional<std::string> followedContent(const std::vector<ChatMessage>& messages);

// The recall strip shows only when VIVIROV_SHOW_RECALL is exactly "1".
bool showsRecallStrip();

// "a.png · 336×210": an image pill's label; "a.png · 336×210 · not sent to
// the model" for an image no turn will send.
QString imagePillLabel(const std::string& name, int width, int height, bool sent = true);
inline const QString imageNotSent = QStringLiteral("not sent to the model");

} // namespace TranscriptRules
} // namespace vivirov
