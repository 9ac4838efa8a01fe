#pragma once
#include <string>

namespace vivirov {

// One message found by DatabaseManager::searchChats: the chat it belongs to,
// the matching words in their context and the message's time (seconds since
// 1970-01-01 00:00:00 UTC).
struct ChatSearchHit {
    // Around each matching word in `snippet`; never part of the words themselves.
    static constexpr char matchStart = '\x02';
    static constexpr char matchEnd = '\x03';

    std::string conversationId;
    std::string title;
    std::string messageId;
    std::string snippet;
    double createdAt = 0;
};

} // namespace vivirov
