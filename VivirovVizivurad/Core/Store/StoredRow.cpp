/*
 * Converts a transcript row to the JSON detail stored beside its role and text, and back again.
 * detail() writes only the fields the row has. transcriptRow() reads those fields back when the
 * stored detail parses to an object. Otherwise it reads role and content alone and finds an
 * answer's notice from its text.
 */
#include "VivirovVizivurad/Core/Store/StoredRow.h"

#include "VivirovKit/Support/Json.h"

namespace vivirov::storedRow {

namespace {
constexpr const char* kTool = "tool";
constexpr const char* kArgs = "args";
constexpr const char* kResult = "result";
constexpr const char* kNotice = "notice";
constexpr const char* kAttached = "attached";
constexpr const char* kAttachedText = "attachedText";
} // namespace

std::string detail(const ChatMessage& row) {
    json::Value object = json::Value::object();
    // Tool name and arguments are written as empty strings when absent, so a tool-call row always
    // carries both keys.
    if (row.role == Role::toolCall) {
        object[kTool] = row.toolName.value_or("");
        object[kArgs] = row.toolArgsPreview.value_or("");
        if (row.toolResult) object[kResult] = *row.toolResult;
    }
    if (row.noticeAt) object[kNotice] = int64_t(*row.noticeAt);
    if (!row.attachedFiles.empty()) object[kAttached] = row.attachedFiles;
    if (!row.attachedText.empty()) object[kAttachedText] = row.attachedText;
    // Even an empty object: it says the row is read by its detail, not by
    // the guess that rows written before details exist are read by.
    return json::dump(object);
}

ChatMessage transcriptRow(const Message& stored) {
    ChatMessage row;
    // Stored ids are not reused: every reload gives the row a fresh UUID.
    row.id = UUID::random();
    row.role = stored.role == "user" ? Role::user : Role::assistant;
    row.content = stored.content;
    const auto object = stored.detail ? json::parse(*stored.detail) : std::nullopt;
    if (!object || !object->is_object()) {
        if (row.role == Role::assistant) row.noticeAt = savedNoticeAt(row.content);
        return row;
    }
    if (stored.role == databaseRoleText(Role::toolCall)) {
        row.role = Role::toolCall;
        row.toolName = json::stringMember(*object, kTool).value_or("");
        row.toolArgsPreview = json::stringMember(*object, kArgs).value_or("");
        row.toolResult = json::stringMember(*object, kResult);
    }
    // A negative notice offset, or one past the end of the text, is ignored, so noticeAt stays
    // within content; for example, 10 on a 5-byte content is dropped.
    if (auto notice = json::integerMember(*object, kNotice); notice && *notice >= 0 && size_t(*notice) <= row.content.size())
        row.noticeAt = size_t(*notice);
    if (const auto* attached = json::arrayMember(*object, kAttached))
        for (const auto& name : *attached)
            if (name.is_string()) row.attachedFiles.push_back(name.get<std::string>());
    row.attachedText = json::stringMember(*object, kAttachedText).value_or("");
    return row;
}

} // namespace vivirov::storedRow
