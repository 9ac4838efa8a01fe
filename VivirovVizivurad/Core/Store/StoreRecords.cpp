/*
 * Converts conversation kinds to and from text and builds the stored records from UUIDs, keeping
 * each id as UUID text.
 */
#include "VivirovVizivurad/Core/Store/StoreRecords.h"

namespace vivirov {

const char* conversationKindText(ConversationKind kind) {
    switch (kind) {
    case ConversationKind::chat: return "chat";
    case ConversationKind::cowork: return "cowork";
    case ConversationKind::code: return "code";
    }
    // Reached only for a value outside the three enumerators.
    return "chat";
}

std::optional<ConversationKind> conversationKindFromText(std::string_view text) {
    // Compares against the text of each kind, so the two conversions cannot drift apart.
    for (auto kind : allConversationKinds)
        if (text == conversationKindText(kind)) return kind;
    return std::nullopt;
}

namespace {
UUID uuidOrRandom(const std::string& text) {
    auto parsed = UUID::parse(text);
    // Shared by Conversation and Message, so both treat an id that does not parse the same way.
    return parsed ? *parsed : UUID::random();
}
} // namespace

Conversation::Conversation(const UUID& uuid, ConversationKind kind, std::string title, double createdAt)
    : id(uuid.string()), routeKind(conversationKindText(kind)), title(std::move(title)), createdAt(createdAt) {}

ConversationKind Conversation::kind() const {
    // The stored text is left as it is; an unknown value is read as chat without being rewritten.
    return conversationKindFromText(routeKind).value_or(ConversationKind::chat);
}

UUID Conversation::uuid() const { return uuidOrRandom(id); }

Message::Message(const UUID& uuid, const UUID& conversationID, std::string role, std::string content,
                 std::optional<int64_t> tokenCount, std::optional<std::vector<uint8_t>> embedding, double createdAt)
    : id(uuid.string()), conversationId(conversationID.string()), role(std::move(role)), content(std::move(content)),
      tokenCount(tokenCount), embedding(std::move(embedding)), createdAt(createdAt) {}

UUID Message::uuid() const { return uuidOrRandom(id); }

} // namespace vivirov
