/*
 * Maps a transcript role to the text that the database or the legacy archive stores, and finds a
 * saved notice only when it opens the content.
 */
#include "VivirovVizivurad/Core/Store/ChatMessage.h"

namespace vivirov {

const char* databaseRoleText(Role role) {
    switch (role) {
    case Role::user: return "user";
    case Role::assistant: return "assistant";
    case Role::toolCall: return "tool";
    }
    // Reached only by a value outside the three named roles, which is stored as assistant.
    return "assistant";
}

std::optional<size_t> savedNoticeAt(std::string_view content) {
    if (content.starts_with(warningNoticeLead) || content.starts_with(waitNoticeLead)) return 0;
    return std::nullopt;
}

const char* archiveRoleText(Role role) { return role == Role::user ? "user" : "assistant"; }

} // namespace vivirov
