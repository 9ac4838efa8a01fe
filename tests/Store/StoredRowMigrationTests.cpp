/*
 * Checks that a database made with an earlier schema, which has no detail column, migrates when
 * opened and still reads back as before. It also checks that storedRow round-trips each kind of
 * transcript row through a Message's content and its detail JSON. writeOldStore builds the old
 * file with raw SQL through DatabasePool, and shown maps stored rows through
 * storedRow::transcriptRow into comparable Shown values. The tests then open DatabaseManager on
 * that file, which applies the pending migration, and add rows that carry detail.
 */
#include <gtest/gtest.h>

#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "VivirovVizivurad/Core/Store/StoredRow.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

using store::SqliteConnection;

// The schema a store written before rows kept their detail has: its two
// migrations' text and bookkeeping, as that release wrote them.
const char* const schemaBeforeDetail = R"sql(
CREATE TABLE schema_migrations (identifier TEXT NOT NULL PRIMARY KEY);
CREATE TABLE conversation (
    id        TEXT PRIMARY KEY,
    routeKind TEXT   NOT NULL,
    title     TEXT   NOT NULL DEFAULT '',
    createdAt DOUBLE NOT NULL
);
CREATE TABLE message (
    id             TEXT PRIMARY KEY,
    conversationId TEXT   NOT NULL REFERENCES conversation(id) ON DELETE CASCADE,
    role           TEXT   NOT NULL,
    content        TEXT   NOT NULL,
    tokenCount     INTEGER,
    embedding      BLOB,
    createdAt      DOUBLE NOT NULL
);
CREATE INDEX idx_message_conv ON message(conversationId, createdAt);
CREATE VIRTUAL TABLE message_ft USING fts5(content, content='message', content_rowid='rowid');
CREATE TRIGGER message_ai AFTER INSERT ON message BEGIN
    INSERT INTO message_ft(rowid, content) VALUES (new.rowid, new.content);
END;
CREATE TRIGGER message_ad AFTER DELETE ON message BEGIN
    INSERT INTO message_ft(message_ft, rowid, content) VALUES('delete', old.rowid, old.content);
END;
CREATE TRIGGER message_au AFTER UPDATE ON message BEGIN
    INSERT INTO message_ft(message_ft, rowid, content) VALUES('delete', old.rowid, old.content);
    INSERT INTO message_ft(rowid, content) VALUES (new.rowid, new.content);
END;
CREATE TABLE dkv_slot (
    slot       INTEGER PRIMARY KEY,
    agentId    INTEGER NOT NULL,
    tokenHash  INTEGER NOT NULL,
    layerHead  INTEGER NOT NULL,
    position   INTEGER NOT NULL,
    updatedAt  DOUBLE  NOT NULL
);
CREATE INDEX idx_dkv_slot_agent ON dkv_slot(agentId);
INSERT INTO schema_migrations VALUES ('v1_schema'), ('v2_dkv_slot');
)sql";

// Every row of the old file, and the tool row added later, belongs to this chat.
const char* const conversationID = "11111111-1111-1111-1111-111111111111";

// A file as that release left it: one chat of a prompt, an answer, a row
// that is the app's warning alone and a tool row of the bare role.
void writeOldStore(const std::string& path) {
    // A bare pool is used so the schema is exactly the old text; the migration happens only when
    // DatabaseManager opens the file later.
    auto pool = store::DatabasePool::open(path, {});
    pool->writeWithoutTransaction([](SqliteConnection& c) {
        // The old schema also records both of its migrations in schema_migrations, so only the
        // ones after them should apply.
        c.execute(schemaBeforeDetail);
        c.execute("INSERT INTO conversation VALUES ('11111111-1111-1111-1111-111111111111', 'chat', 'old', 1)");
        c.execute("INSERT INTO message VALUES ('A', '11111111-1111-1111-1111-111111111111', 'user', 'hello', "
                  "NULL, NULL, 2)");
        c.execute("INSERT INTO message VALUES ('B', '11111111-1111-1111-1111-111111111111', 'assistant', "
                  "'hi there', NULL, NULL, 3)");
        // Row C is a newline followed by the app's warning text and nothing else. With no detail
        // column, reading must treat that whole text as a notice at offset 0.
        c.execute("INSERT INTO message VALUES ('C', '11111111-1111-1111-1111-111111111111', 'assistant', "
                  "char(10) || '⚠️ http 500: boom', NULL, NULL, 4)");
        // Row D has the bare 'tool' role and empty content; the expectation below reads it as an
        // empty assistant row.
        c.execute("INSERT INTO message VALUES ('D', '11111111-1111-1111-1111-111111111111', 'tool', '', NULL, "
                  "NULL, 5)");
    });
}

// The parts of a transcript row that the migration test compares; the defaulted == gives
// member-wise equality for EXPECT_EQ.
struct Shown {
    Role role;
    std::string content;
    std::optional<size_t> noticeAt;
    bool operator==(const Shown&) const = default;
};

// Reads the one chat in stored order and converts each row as the transcript would show it.
std::vector<Shown> shown(DatabaseManager& db) {
    std::vector<Shown> out;
    for (const auto& m : db.messages(*UUID::parse(conversationID))) {
        const ChatMessage row = storedRow::transcriptRow(m);
        out.push_back({row.role, row.content, row.noticeAt});
    }
    return out;
}

} // namespace

TEST(StoreDetailMigration, AnOldStoreOpensWithItsRowsReadAsBeforeAndTakesRowsWithDetail) {
    TempDir dir;
    const std::string path = dir.file("vivirov.sqlite");
    writeOldStore(path);
    // The expected reading of rows A to D: C gets noticeAt 0 because its whole text is the
    // warning, and the tool row D becomes an assistant row with empty content.
    const std::vector<Shown> before{{Role::user, "hello", std::nullopt},
                                    {Role::assistant, "hi there", std::nullopt},
                                    {Role::assistant, "\n\xE2\x9A\xA0\xEF\xB8\x8F http 500: boom", 0},
                                    {Role::assistant, "", std::nullopt}};
    {
        // Opening the manager migrates the file in place. The integrity check, the title and the
        // full-text search confirm that the old data survived.
        DatabaseManager migrated(path);
        EXPECT_EQ(migrated.integrityCheck(), "ok");
        EXPECT_EQ(migrated.conversations(ConversationKind::chat).at(0).title, "old");
        EXPECT_EQ(shown(migrated), before);
        EXPECT_EQ(migrated.search("boom", std::nullopt, 10).size(), 1u) << "the full-text index still serves";

        ChatMessage tool;
        tool.role = Role::toolCall;
        tool.toolName = "Bash";
        tool.toolArgsPreview = R"({"command":"ls"})";
        tool.toolResult = "exit_code: 0\nstdout:\nREADME\n";
        // The new tool-call row has empty content; its name, arguments and result travel only in
        // the detail that storedRow::detail serializes.
        Message record(UUID::random(), *UUID::parse(conversationID), databaseRoleText(Role::toolCall), "",
                       std::nullopt, std::nullopt, 6);
        record.detail = storedRow::detail(tool);
        EXPECT_EQ(migrated.appendMessageBatch({record}), 1);
    }
    // Reopening after the first manager has closed shows that the detail reached the file and that
    // a migrated file opens again cleanly.
    DatabaseManager reopened(path);
    const auto rows = reopened.messages(*UUID::parse(conversationID));
    ASSERT_EQ(rows.size(), 5u);
    const ChatMessage tool = storedRow::transcriptRow(rows.back());
    EXPECT_EQ(tool.role, Role::toolCall);
    EXPECT_EQ(tool.toolName, "Bash");
    EXPECT_EQ(tool.toolArgsPreview, R"({"command":"ls"})");
    EXPECT_EQ(tool.toolResult, "exit_code: 0\nstdout:\nREADME\n");
    // toolExecuting is not kept in detail, so a reloaded tool row comes back as not running.
    EXPECT_FALSE(tool.toolExecuting);
    EXPECT_EQ(reopened.integrityCheck(), "ok");
}

// Only the old schema is written, with no rows, so the store is still empty after migration and
// the archive import goes ahead.
TEST(StoreDetailMigration, TheLegacyArchiveStillImportsIntoAMigratedStore) {
    TempDir dir;
    const std::string path = dir.file("vivirov.sqlite");
    {
        auto pool = store::DatabasePool::open(path, {});
        pool->writeWithoutTransaction([](SqliteConnection& c) { c.execute(schemaBeforeDetail); });
    }
    const std::string archive = dir.write(
        "chat-history.json",
        R"({"sessions":[{"id":"22222222-2222-2222-2222-222222222222","title":"t","createdDate":0}],)"
        R"("messages":[{"id":"33333333-3333-3333-3333-333333333333","sessionID":"22222222-2222-2222-2222-222222222222",)"
        R"("role":"user","content":"from the archive","timestamp":1}]})");
    DatabaseManager migrated(path);
    EXPECT_EQ(migrated.importLegacyJSONIfNeeded(archive), 1);
    const auto rows = migrated.messages(*UUID::parse("22222222-2222-2222-2222-222222222222"));
    ASSERT_EQ(rows.size(), 1u);
    // Imported messages carry no detail, yet still read back with their plain content.
    EXPECT_FALSE(rows[0].detail.has_value());
    EXPECT_EQ(storedRow::transcriptRow(rows[0]).content, "from the archive");
}

// A row's detail holds what the transcript showed beyond its text; an
// answer whose own text begins like the app's warning stays the model's.
TEST(StoredRow, EachKindOfRowComesBackAsItWasShown) {
    // Five rows cover each field of detail: attachments on a prompt, a notice offset inside an
    // answer, an answer whose text only looks like a notice, a denied tool call, and a context
    // summary.
    ChatMessage user;
    user.role = Role::user;
    user.content = "look at these";
    user.attachedFiles = {"a.txt", "b.md"};
    user.attachedText = "Attached file a.txt:\n```\nalpha\n```\n\n";
    ChatMessage answer;
    answer.role = Role::assistant;
    answer.content = "Partial text\n\xE2\x96\xA0 Stopped before it finished.";
    // 12 is the offset where the stop notice begins, right after the 12 characters of "Partial
    // text".
    answer.noticeAt = 12;
    ChatMessage plain;
    plain.role = Role::assistant;
    // noticeAt is not set here. Reading must not turn this text into a notice, as it does for the
    // old row C, which has no detail.
    plain.content = "\n\xE2\x9A\xA0\xEF\xB8\x8F looks like a notice but is the model's";
    ChatMessage denied;
    denied.role = Role::toolCall;
    denied.toolName = "Bash";
    denied.toolArgsPreview = "rm -rf /tmp/x";
    denied.toolResult = "error: the user denied this tool call.";
    ChatMessage summary;
    summary.role = Role::toolCall;
    summary.content = "\xF0\x9F\x93\x9D Summarized: earlier turns";
    summary.toolName = "context_summary";
    summary.toolArgsPreview = "compacted";
    summary.toolResult = "\xF0\x9F\x93\x9D Summarized: earlier turns";

    for (const ChatMessage* row : {&user, &answer, &plain, &denied, &summary}) {
        // Failures are labelled with the content plus the tool name, because some rows have empty
        // content.
        SCOPED_TRACE(row->content + row->toolName.value_or(""));
        // Content goes into its column unchanged, so everything else must come back through detail
        // alone.
        Message stored(UUID::random(), UUID::random(), databaseRoleText(row->role), row->content, std::nullopt,
                       std::nullopt, 1);
        stored.detail = storedRow::detail(*row);
        const ChatMessage back = storedRow::transcriptRow(stored);
        EXPECT_EQ(back.noticeAt, row->noticeAt);
        EXPECT_EQ(back.role, row->role);
        EXPECT_EQ(back.content, row->content);
        EXPECT_EQ(back.toolName, row->toolName);
        EXPECT_EQ(back.toolArgsPreview, row->toolArgsPreview);
        EXPECT_EQ(back.toolResult, row->toolResult);
        EXPECT_EQ(back.attachedFiles, row->attachedFiles);
        EXPECT_EQ(back.attachedText, row->attachedText);
        EXPECT_FALSE(back.toolExecuting);
    }
    // A notice offset past the text (a hand-edited file) is not believed.
    Message broken(UUID::random(), UUID::random(), "assistant", "short", std::nullopt, std::nullopt, 1);
    // 99 lies past the end of "short", which is 5 bytes, so the offset is dropped rather than
    // used.
    broken.detail = R"({"notice":99})";
    EXPECT_FALSE(storedRow::transcriptRow(broken).noticeAt.has_value());
}

} // namespace vivirov::test
