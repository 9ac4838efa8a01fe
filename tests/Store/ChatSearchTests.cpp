#include <gtest/gtest.h>

#include <algorithm>

#include "tests/Store/StoreFixture.h"

namespace vivirov::test {

namespace {
// The snippet with its match marks shown as [ and ].
std::string marked(std::string snippet) {
    std::replace(snippet.begin(), snippet.end(), ChatSearchHit::matchStart, '[');
    std::replace(snippet.begin(), snippet.end(), ChatSearchHit::matchEnd, ']');
    return snippet;
}
} // namespace

class ChatSearch : public StoreFixture {
protected:
    void SetUp() override {
        trip = store->createConversation(ConversationKind::chat, "Trip planning");
        build = store->createConversation(ConversationKind::chat, "Build failures");
        cowork = store->createConversation(ConversationKind::cowork, "A co-work job");
        store->appendMessageBatch({
            message(trip, "We fly to Lisbon on Friday and take the train to Porto.", 1),
            message(build, "The linker fails: undefined reference to vtable for Widget.", 2),
            message(trip, "Porto has the best pastries; book the train early.", 3),
            message(build, "NOT a linker problem after all, the header was stale", 4),
            message(cowork, "Lisbon train times for the job", 5),
        });
    }
    std::vector<std::string> titles(const std::string& query) {
        std::vector<std::string> out;
        for (const auto& hit : store->searchChats(query, 50)) out.push_back(hit.title);
        return out;
    }
    UUID trip, build, cowork;
};

TEST_F(ChatSearch, TypedTextIsTakenAsWordsOverChatsOnly) {
    struct Case {
        const char* query;
        std::vector<std::string> titles; // newest first
    } cases[] = {
        {"train", {"Trip planning", "Trip planning"}},           // one word; the co-work job is not a chat
        {"PORTO train", {"Trip planning", "Trip planning"}},     // every word, any order, any case
        {"\"train to Porto\"", {"Trip planning"}}, // a phrase is its words, in any order
        {"lisbon friday", {"Trip planning"}},
        {"linker", {"Build failures", "Build failures"}},
        {"Tokyo", {}},                                           // no match
        {"linker NOT stale", {"Build failures"}},                // operators are plain words
        {"content:linker", {}},                                  // a column filter is a word too
        {"vtable*", {"Build failures"}},                         // no prefix search
        {"(\"linker\" OR", {}},                                  // unbalanced syntax finds nothing, quietly
        {" ,.;:!? ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(titles(c.query), c.titles) << c.query;
}

TEST_F(ChatSearch, HitNamesItsChatMessageAndTimeWithTheWordsInContext) {
    auto hits = store->searchChats("pastries", 50);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].conversationId, trip.string());
    EXPECT_EQ(hits[0].title, "Trip planning");
    EXPECT_DOUBLE_EQ(hits[0].createdAt, 3);
    EXPECT_EQ(marked(hits[0].snippet), "Porto has the best [pastries]; book the train early.");
    auto position = store->messagePosition(trip, *UUID::parse(hits[0].messageId));
    EXPECT_EQ(position, 1); // the second message of its chat
    EXPECT_FALSE(store->messagePosition(build, *UUID::parse(hits[0].messageId)));

    // A long message is cut around the match.
    std::string filler;
    for (int i = 0; i < 40; ++i) filler += "word" + std::to_string(i) + " ";
    store->appendMessageBatch({message(build, filler + "needle " + filler, 9)});
    auto cut = store->searchChats("needle", 50);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NE(marked(cut[0].snippet).find("[needle]"), std::string::npos);
    EXPECT_LT(cut[0].snippet.size(), 120u);
    EXPECT_EQ(store->searchChats("train", 1).size(), 1u);
}

TEST_F(ChatSearch, DeletedChatIsGoneWithEveryRowKeyedByIt) {
    // A table of another feature, keyed by the conversation without a cascade.
    store->pool()->write([](store::SqliteConnection& db) {
        db.execute("CREATE TABLE tool_row (conversationId TEXT NOT NULL, name TEXT NOT NULL)");
    });
    store->pool()->write([&](store::SqliteConnection& db) {
        for (const UUID& id : {build, trip})
            db.cached("INSERT INTO tool_row VALUES (?, 'shell')").bind(1, id.string()).run();
    });
    const int64_t before = store->messageCount();

    store->deleteConversation(build);

    EXPECT_EQ(titles("linker"), std::vector<std::string>{});
    EXPECT_EQ(titles("train").size(), 2u); // the other chat keeps its messages
    EXPECT_EQ(store->messageCount(), before - 2);
    EXPECT_TRUE(store->messages(build).empty());
    store->pool()->read([&](store::SqliteConnection& db) {
        EXPECT_EQ(db.scalarInteger("SELECT COUNT(*) FROM tool_row"), 1);
        EXPECT_EQ(db.scalarInteger("SELECT COUNT(*) FROM conversation"), 2);
        return 0;
    });
    // The full-text index holds exactly the remaining messages.
    EXPECT_NO_THROW(store->pool()->write([](store::SqliteConnection& db) {
        db.execute("INSERT INTO message_ft(message_ft, rank) VALUES ('integrity-check', 1)");
    }));
    EXPECT_EQ(store->integrityCheck(), "ok");

    // Still so after reopening the file.
    store.reset();
    store = std::make_unique<DatabaseManager>(path);
    EXPECT_EQ(titles("linker"), std::vector<std::string>{});
    EXPECT_EQ(store->conversations(ConversationKind::chat).size(), 1u);
}

TEST_F(ChatSearch, RenamedTitleIsFoundInResultsAfterReopening) {
    store->updateTitle(trip, "Portugal in May");
    store.reset();
    store = std::make_unique<DatabaseManager>(path);
    EXPECT_EQ(titles("pastries"), std::vector<std::string>{"Portugal in May"});
}

TEST_F(ChatSearch, DeletingEveryChatDoesNotBringBackTheLegacyArchive) {
    std::string archive = dir.write(
        "chat-history.json",
        R"({"sessions":[{"id":"11111111-1111-4111-8111-111111111111","title":"Old","createdDate":1}],)"
        R"("messages":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","sessionID":"11111111-1111-4111-8111-111111111111",)"
        R"("role":"user","content":"old words","timestamp":2}]})");
    for (const UUID& id : {trip, build, cowork}) store->deleteConversation(id);
    EXPECT_EQ(store->importLegacyJSONIfNeeded(archive), 0);
    EXPECT_TRUE(store->conversations(ConversationKind::chat).empty());

    // A database that never lost a chat still takes the archive.
    TempDir other;
    DatabaseManager fresh(other.file("fresh.sqlite"));
    EXPECT_EQ(fresh.importLegacyJSONIfNeeded(archive), 1);
}

} // namespace vivirov::test
