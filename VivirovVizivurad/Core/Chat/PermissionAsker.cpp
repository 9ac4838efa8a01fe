/*
 * Builds the card's name for the asking run from a fixed phrase. When there is one, it adds the
 * first line of a title or objective, trimmed, cut to 48 graphemes, marked where cut, and set in
 * quotation marks.
 */
#include "VivirovVizivurad/Core/Chat/PermissionAsker.h"

#include "VivirovKit/Support/Text.h"

namespace vivirov::PermissionAsker {

namespace {

// Graphemes of a title or an objective the card keeps.
constexpr size_t kShownGraphemes = 48;

std::string quoted(const std::string& what, const std::string& name) {
    // Only the text before the first newline is kept; npos from find makes substr take the whole
    // name. A blank line leaves the phrase without a quote.
    const std::string line = text::trimmed(name.substr(0, name.find('\n')));
    if (line.empty()) return what;
    std::string shown = text::graphemePrefix(line, kShownGraphemes);
    if (shown.size() < line.size()) shown += "\xE2\x80\xA6";
    return what + " \xE2\x80\x9C" + shown + "\xE2\x80\x9D";
}

} // namespace

std::string ofConversation(ConversationKind kind, const std::string& title) {
    switch (kind) {
    case ConversationKind::chat: return quoted("the chat", title);
    case ConversationKind::code: return quoted("the code chat", title);
    case ConversationKind::cowork: return quoted("the co-work chat", title);
    }
    return "the chat";
}

std::string ofJob(const std::string& objective) { return quoted("the co-work job", objective); }

} // namespace vivirov::PermissionAsker
