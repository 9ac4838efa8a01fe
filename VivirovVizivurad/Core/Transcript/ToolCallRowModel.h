#pragma once
#include <QString>

#include <optional>
#include <string>

#include "VivirovVizivurad/Core/Store/ChatMessage.h"

namespace vivirov {

// What a tool-call row shows, from the tool-call message alone.
struct ToolCallRowModel {
    // A result that reads as a refusal or an error never shows the check:
    // the user must not take a denied or failed call for one that worked.
    enum class Trailing { none, spinner, check, denied, failed };

    QString toolName;
    QString argsPreview;
    std::optional<QString> result;
    bool isExecuting = false;
    // A co-work job's step rather than a chat's call.
    bool ofJob = false;

    static ToolCallRowModel of(const ChatMessage& message);

    // "context_summary" exactly: shown as a context notice.
    bool isContext() const;
    QString title() const;
    QString symbol() const;
    Trailing trailing() const;
    // Beside the failure mark: "exit 1" for a command that ended badly
    // (128 + the signal's number for one that was killed); empty otherwise.
    QString exitText() const;
    // Where a command ran: "contained · <work folder's name>" (the app's own
    // folders as "this chat's work folder" or "this job's work folder") or
    // "outside the sandbox"; then, for a call that names /tmp and ran
    // contained, that this /tmp is the chat's (or job's) own. Empty for a
    // call that says nothing of either.
    QString placementText() const;
    bool ranOutside() const;
    // Whether a result text is the user's refusal of the call.
    static bool isDenial(const QString& result);
    // A result that is present and not empty can be expanded.
    bool hasToggle() const;
    // The result on one line: line feeds as blanks, at most 100 characters
    // (grapheme clusters), then "…".
    QString preview() const;

    // The symbol for a tool name, by ordered substring rules on its lower case.
    static QString icon(const QString& toolName);
    static QString preview(const QString& result);
    static constexpr int previewLimit = 100;
};

} // namespace vivirov
