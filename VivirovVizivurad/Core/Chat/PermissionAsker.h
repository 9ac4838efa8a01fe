#pragma once
#include <string>

#include "VivirovVizivurad/Core/Store/StoreRecords.h"

namespace vivirov {

// How the permission card names the run that asks, so a card that shows up
// while the user looks at another screen says whose call it is.
namespace PermissionAsker {

// "the chat “Title”", "the code chat", … (a conversation without a title by its kind alone).
std::string ofConversation(ConversationKind kind, const std::string& title);
// "the co-work job “Objective…”", its objective's first line, cut short.
std::string ofJob(const std::string& objective);

} // namespace PermissionAsker

} // namespace vivirov
