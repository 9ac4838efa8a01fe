#pragma once
// Chat rows made up for tests and benchmarks.
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Chat/PillarContext.h"

namespace vivirov::test {

inline ChatMessage chatRow(Role role, std::string content = "") {
    ChatMessage m;
    m.id = UUID::random();
    m.role = role;
    m.content = std::move(content);
    return m;
}

// `count` rows, the user and the assistant by turns, each `text` with its
// number after it.
inline std::vector<ChatMessage> conversation(int count, const std::string& text) {
    std::vector<ChatMessage> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(chatRow(i % 2 ? Role::assistant : Role::user, text + " (" + std::to_string(i) + ")."));
    return rows;
}

} // namespace vivirov::test
