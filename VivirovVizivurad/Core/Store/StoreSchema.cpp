#include "VivirovVizivurad/Core/Store/StoreSchema.h"

namespace vivirov::storeSchema {

const char* const v1Script = R"sql(CREATE TABLE conversation (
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
END;)sql";

const char* const v2DeleteOrphans = "DELETE FROM message WHERE conversationId NOT IN (SELECT id FROM conversation)";

const char* const v2CreateSlots = R"sql(CREATE TABLE dkv_slot (
    slot       INTEGER PRIMARY KEY,   -- data-block index in the DKV mmap region
    agentId    INTEGER NOT NULL,      -- owning agent
    tokenHash  INTEGER NOT NULL,
    layerHead  INTEGER NOT NULL,
    position   INTEGER NOT NULL,
    updatedAt  DOUBLE  NOT NULL
);
CREATE INDEX idx_dkv_slot_agent ON dkv_slot(agentId);)sql";

// What a transcript row showed beyond its text (a tool call's name,
// arguments and result, an answer's notice, a prompt's attached files), as a
// JSON object; NULL on rows written before it existed, which read as before.
const char* const v3MessageDetail = "ALTER TABLE message ADD COLUMN detail TEXT";

// Co-work jobs and the tool calls their runs made, in call order.
const char* const v4Dispatches = R"sql(CREATE TABLE dispatch (
    id           TEXT PRIMARY KEY,
    objective    TEXT    NOT NULL,
    status       TEXT    NOT NULL,
    activity     TEXT    NOT NULL DEFAULT '',
    iterations   INTEGER NOT NULL DEFAULT 0,
    toolCalls    INTEGER NOT NULL DEFAULT 0,
    summary      TEXT    NOT NULL DEFAULT '',
    fullResponse TEXT    NOT NULL DEFAULT '',
    createdAt    DOUBLE  NOT NULL,
    finishedAt   DOUBLE
);
CREATE TABLE dispatch_step (
    dispatchId TEXT    NOT NULL REFERENCES dispatch(id) ON DELETE CASCADE,
    position   INTEGER NOT NULL,
    tool       TEXT    NOT NULL,
    args       TEXT    NOT NULL DEFAULT '',
    result     TEXT,
    PRIMARY KEY (dispatchId, position)
);
CREATE INDEX idx_dispatch_created ON dispatch(createdAt);)sql";

void registerMigrations(store::DatabaseMigrator& migrator) {
    migrator.registerMigration("v1_schema", [](store::SqliteConnection& db) { db.execute(v1Script); });
    migrator.registerMigration("v2_dkv_slot", [](store::SqliteConnection& db) {
        // execute() throws on failure, so the table is created only after the clean-up succeeded.
        db.execute(v2DeleteOrphans);
        db.execute(v2CreateSlots);
    });
    migrator.registerMigration("v3_message_detail", [](store::SqliteConnection& db) { db.execute(v3MessageDetail); });
    migrator.registerMigration("v4_dispatch", [](store::SqliteConnection& db) { db.execute(v4Dispatches); });
}

} // namespace vivirov::storeSchema
