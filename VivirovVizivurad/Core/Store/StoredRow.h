#pragma once
#include <optional>
#include <string>

#include "VivirovVizivurad/Core/Store/ChatMessage.h"
#include "VivirovVizivurad/Core/Store/StoreRecords.h"

// A transcript row and its stored form. The role and the text go in their
// columns as they always did; what else the row showed (a tool call's name,
// arguments and result, where the app's notice begins in an answer, the
// files a prompt carried) goes in the row's detail, so that a reload shows
// the row as it was.
namespace vivirov::storedRow {

// The detail of a row as a JSON object (empty for a plain answer).
std::string detail(const ChatMessage& row);

// A stored row as the transcript shows it, under a new id. Without a detail
// it reads as stored rows always have: every role but "user" is an answer,
// and an answer that begins with the app's notice is that notice alone.
ChatMessage transcriptRow(const Message& stored);

} // namespace vivirov::storedRow
