// The one-time import of the legacy JSON chat archive into the database.
#include "VivirovVizivurad/Core/Store/ChatArchive.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "VivirovVizivurad/Core/Store/StoreRows.h"

namespace vivirov {

int DatabaseManager::importLegacyJSONIfNeeded() { return importLegacyJSONIfNeeded(chatArchivePath()); }

int DatabaseManager::importLegacyJSONIfNeeded(const std::string& archivePath) {
    const bool closed = pool_->read([](store::SqliteConnection& db) {
        return db.scalarInteger("SELECT COUNT(*) FROM conversation") > 0 ||
               db.scalarInteger("PRAGMA user_version") == legacyImportClosed;
    });
    if (closed) return 0; // never import into a database twice, nor bring back deleted chats

    const ChatArchiveFile file = readChatArchiveFile(archivePath);
    if (file.status != ChatArchiveFile::Status::read) return 0;
    auto archive = ChatArchive::decode(file.bytes);
    if (!archive) return 0;

    // One transaction: any failing insert (a message of an unknown session,
    // a repeated id) leaves nothing of the file behind.
    return pool_->write([&](store::SqliteConnection& db) {
        for (const auto& session : archive->sessions)
            storeRows::insert(db, Conversation(session.id, ConversationKind::chat, session.title,
                                               session.createdDate + archiveEpochOffset));
        int count = 0;
        for (const auto& message : archive->messages) {
            storeRows::insert(db, Message(message.id, message.sessionID, message.role, message.content, std::nullopt,
                                          std::nullopt, message.timestamp + archiveEpochOffset));
            ++count;
        }
        return count;
    });
}

} // namespace vivirov
