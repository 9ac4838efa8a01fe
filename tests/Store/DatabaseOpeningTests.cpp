#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <thread>

#include "VivirovVizivurad/Core/Store/DatabaseMigrator.h"
#include "VivirovVizivurad/Core/Store/StoreSchema.h"
#include "tests/Store/StoreFixture.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {

using store::SqliteConnection;

namespace {
// Each object comes out as "type:name", for example "table:message" or "index:idx_message_conv".
// SQLite's own sqlite_ objects are left out.
std::set<std::string> schemaObjects(DatabaseManager& db) {
    return db.pool()->read([](SqliteConnection& c) {
        std::set<std::string> names;
        store::Statement s(c.handle(), "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
        while (s.step()) names.insert(s.text(0));
        return names;
    });
}

// Tests compare whole vectors, so both the order and the count of recorded identifiers matter.
const std::vector<std::string> allMigrations{"v1_schema", "v2_dkv_slot", "v3_message_detail", "v4_dispatch"};

std::vector<std::string> applied(DatabaseManager& db) {
    return db.pool()->read([](SqliteConnection& c) { return store::DatabaseMigrator::appliedIdentifiers(c); });
}
} // namespace

using DatabaseOpening = StoreFixture;

TEST_F(DatabaseOpening, FreshFileHasTheWholeSchemaAndEveryMigrationRecordedOnce) {
    auto objects = schemaObjects(*store);
    for (const char* expected :
         {"table:conversation", "table:message", "table:message_ft", "index:idx_message_conv", "trigger:message_ai",
          "trigger:message_ad", "trigger:message_au", "table:dkv_slot", "index:idx_dkv_slot_agent",
          "table:dispatch", "table:dispatch_step", "index:idx_dispatch_created", "table:schema_migrations"})
        EXPECT_TRUE(objects.count(expected)) << expected;
    // An exact match with the four identifiers in order also shows that none was recorded twice.
    EXPECT_EQ(applied(*store), allMigrations);

    UUID conversation = store->createConversation(ConversationKind::chat, "kept");
    store->appendMessage(conversation, "user", "hello");
    // Closing the store makes the reopen below run the migrator on a populated file, which must
    // record nothing new.
    store.reset();

    DatabaseManager reopened(path);
    EXPECT_EQ(applied(reopened), allMigrations);
    EXPECT_EQ(reopened.messageCount(), 1);
    EXPECT_EQ(reopened.conversations(ConversationKind::chat).at(0).title, "kept");
}

TEST_F(DatabaseOpening, EveryConnectionHasTheSettingsAndTheFileIsInWriteAheadMode) {
    auto settings = [](SqliteConnection& c) {
        return std::to_string(c.scalarInteger("PRAGMA mmap_size")) + "/" +
               std::to_string(c.scalarInteger("PRAGMA foreign_keys")) + "/" +
               std::to_string(c.scalarInteger("PRAGMA synchronous"));
    };
    // 268435456 is 256 × 1024 × 1024, a 256 MiB memory map. Foreign keys are on, and synchronous
    // is 1 (NORMAL). The writer and a reader must both report this.
    EXPECT_EQ(store->pool()->writeWithoutTransaction(settings), "268435456/1/1");
    EXPECT_EQ(store->pool()->read(settings), "268435456/1/1");
    std::string mode = store->pool()->read([](SqliteConnection& c) {
        store::Statement s(c.handle(), "PRAGMA journal_mode");
        s.step();
        return s.text(0);
    });
    EXPECT_EQ(mode, "wal");
}

TEST(DatabaseMigration, FileWithOnlyTheFirstMigrationGetsTheRest) {
    TempDir dir;
    std::string path = dir.file("old.sqlite");
    {
        auto pool = store::DatabasePool::open(path, {});
        store::DatabaseMigrator v1Only;
        v1Only.registerMigration("v1_schema", [](SqliteConnection& c) { c.execute(storeSchema::v1Script); });
        v1Only.migrate(*pool);
        // Foreign keys are off here so that M2 can be stored even though its conversation 'GONE'
        // does not exist.
        pool->writeWithoutTransaction([](SqliteConnection& c) {
            c.execute("PRAGMA foreign_keys = OFF");
            c.execute("INSERT INTO conversation VALUES ('C', 'chat', 't', 1)");
            c.execute("INSERT INTO message VALUES ('M1', 'C', 'user', 'kept', NULL, NULL, 1)");
            c.execute("INSERT INTO message VALUES ('M2', 'GONE', 'user', 'orphan', NULL, NULL, 2)");
        });
    }
    DatabaseManager migrated(path);
    EXPECT_EQ(applied(migrated), allMigrations);
    // After migrating, the count is 1, not 2: only M1, whose conversation exists, is counted, and
    // the integrity check passes.
    EXPECT_EQ(migrated.messageCount(), 1);
    EXPECT_EQ(migrated.integrityCheck(), "ok");
    auto objects = schemaObjects(migrated);
    EXPECT_TRUE(objects.count("table:dkv_slot"));
    EXPECT_TRUE(objects.count("index:idx_dkv_slot_agent"));
}

TEST(DatabaseMigration, ForeignKeyViolationLeftByAMigrationRollsItBack) {
    TempDir dir;
    auto pool = store::DatabasePool::open(dir.file("m.sqlite"), {{"PRAGMA foreign_keys = ON"}});
    store::DatabaseMigrator migrator;
    storeSchema::registerMigrations(migrator);
    // Registered after the real migrations, this one creates a table and then inserts a message
    // that points at a missing conversation.
    migrator.registerMigration("bad", [](SqliteConnection& c) {
        c.execute("CREATE TABLE extra (x INTEGER)");
        c.execute("INSERT INTO message VALUES ('M', 'NOPE', 'user', 'x', NULL, NULL, 1)");
    });
    EXPECT_THROW(migrator.migrate(*pool), store::SqliteError);
    auto after = pool->read([](SqliteConnection& c) {
        return std::make_tuple(store::DatabaseMigrator::appliedIdentifiers(c),
                               c.scalarInteger("SELECT COUNT(*) FROM sqlite_master WHERE name = 'extra'"),
                               c.scalarInteger("SELECT COUNT(*) FROM message"));
    });
    // The real migrations stay recorded, but the bad one is not. Its table and its row are both
    // gone.
    EXPECT_EQ(std::get<0>(after), allMigrations);
    EXPECT_EQ(std::get<1>(after), 0);
    EXPECT_EQ(std::get<2>(after), 0);
    // Foreign keys are enforced again afterwards.
    EXPECT_EQ(pool->writeWithoutTransaction([](SqliteConnection& c) { return c.scalarInteger("PRAGMA foreign_keys"); }),
              1);
}

TEST(DatabaseFallBack, UnusablePathWarnsOnceAndWorksInMemory) {
    TempDir dir;
    std::string blocker = dir.write("not-a-folder", "x");
    // Nothing can be created under a regular file, so SQLite fails with error 14 and the store
    // must fall back.
    std::string path = blocker + "/com.dudive.vivirov/vivirov.sqlite";
    StderrCapture capture;
    auto store = DatabaseManager::openOrFallBack(path);
    std::string log = capture.text();
    // The log must be exactly this one line.
    EXPECT_EQ(log, "DatabaseManager: cannot open " + path +
                       ": SQLite error 14: unable to open database file \u2014 falling back to in-memory store; "
                       "data will NOT persist this session\n");
    ASSERT_TRUE(store);
    // The fallback store is not file-backed, yet it still creates, stores, searches and passes its
    // integrity check.
    EXPECT_FALSE(store->pool()->isFileBacked());
    EXPECT_TRUE(store->conversations(ConversationKind::chat).empty());
    UUID c = store->createConversation(ConversationKind::code, "works");
    store->appendMessage(c, "user", "in memory only");
    EXPECT_EQ(store->search("memory", std::nullopt, 10).size(), 1u);
    EXPECT_EQ(store->integrityCheck(), "ok");
}

// The only test in this binary that touches the shared store: it is opened
// once per process.
TEST(DatabaseFallBack, SharedStoreOpensOnceUnderConcurrentFirstUse) {
    TempDir dir;
    std::string blocker = dir.write("data", "a regular file where the data folder should be");
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    StderrCapture capture;
    std::vector<DatabaseManager*> seen(8);
    {
        std::vector<std::jthread> threads;
        // The jthreads join when this block ends, so every slot of seen is filled before it is
        // read.
        for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[size_t(i)] = &DatabaseManager::defaultStore(); });
    }
    ::unsetenv("XDG_DATA_HOME");
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
    std::string log = capture.text();
    EXPECT_EQ(log.rfind("DatabaseManager: cannot open " + blocker + "/com.dudive.vivirov/vivirov.sqlite: ", 0), 0u)
        << log;
    // One newline means one warning, so the eight concurrent first uses opened the store once.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_NO_THROW(seen[0]->createConversation(ConversationKind::chat, "x"));
}

TEST(StoreRecords, DerivedKindAndUuid) {
    struct Case {
        const char* text;
        ConversationKind kind;
    } cases[] = {{"chat", ConversationKind::chat},
                 {"cowork", ConversationKind::cowork},
                 {"code", ConversationKind::code},
                 {"Code", ConversationKind::chat},
                 {"", ConversationKind::chat}};
    for (const auto& c : cases) {
        Conversation conversation;
        conversation.routeKind = c.text;
        EXPECT_EQ(conversation.kind(), c.kind) << c.text;
    }
    UUID id = UUID::random();
    Conversation good(id, ConversationKind::cowork, "t", 12.5);
    EXPECT_EQ(good.id, id.string());
    EXPECT_EQ(good.uuid(), id);
    EXPECT_EQ(good.routeKind, "cowork");
    Message bad;
    bad.id = "not-a-uuid";
    // An id that is not a UUID gives unequal results from two calls.
    EXPECT_NE(bad.uuid(), bad.uuid());
}

} // namespace vivirov::test
