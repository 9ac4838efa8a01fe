#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VivirovKit/Support/UUID.h"

// The chat transcript as the views and the chat controller hold it in memory.
namespace vivirov {

// Who speaks in a transcript row. It has no text of its own: the database
// and the legacy archive spell it differently (see the two functions below).
enum class Role { user, assistant, toolCall };

// "user", "assistant", "tool": the text of message.role in the database.
const char* databaseRoleText(Role role);
// "user" or "assistant": the legacy archive has no tool role, so tool rows
// are archived as assistant rows.
const char* archiveRoleText(Role role);

struct ChatMessage {
    UUID id;
    Role role = Role::user;
    std::string content;
    std::optional<std::string> toolName;
    std::optional<std::string> toolArgsPreview;
    std::optional<std::string> toolResult;
    bool toolExecuting = false;
    // Where a notice of the app itself (a failure, a provider that is not
    // ready) begins in `content`: what stands from here on are not the
    // model's words. None when the row holds none.
    std::optional<size_t> noticeAt;
    // A user row: the names of the text files that went with it, in order.
    // Their text reached the model ahead of `content`; the row shows them
    // as chips. The store keeps the names with the typed text, not the files.
    std::vector<std::string> attachedFiles;
    // A user row: the text of those files as the model reads it ahead of
    // `content`, kept so that every later turn still has the files.
    std::string attachedText;

    // What the model reads of a user row: its files' text, then the typed text.
    std::string promptText() const { return attachedText + content; }
    // The content up to the app's notice.
    std::string modelText() const { return noticeAt ? content.substr(0, *noticeAt) : content; }
};

// How the app's notices in an answer row begin: a line of their own, led by
// a warning sign or, for an engine still starting, an hourglass.
inline constexpr std::string_view warningNoticeLead = "\n\xE2\x9A\xA0\xEF\xB8\x8F ";
inline constexpr std::string_view waitNoticeLead = "\n\xE2\x8F\xB3 ";
// The mark of a turn that was stopped before it finished.
inline constexpr std::string_view stopNoticeLead = "\n\xE2\x96\xA0 ";
// A saved assistant row that is the app's notice alone (a turn that failed
// before the model said anything) starts with its lead; such a row, saved
// before rows kept where their notice begins, gets `noticeAt` 0 back when it
// is loaded.
std::optional<size_t> savedNoticeAt(std::string_view content);

// A text or code file waiting in the composer.
struct Attachment {
    UUID id;
    std::string name;
    std::string content;
};

// One recent session of the sidebar: a chat conversation's id and title.
struct ChatSessionRef {
    UUID id;
    std::string title;
    bool operator==(const ChatSessionRef&) const = default;
};

} // namespace vivirov
