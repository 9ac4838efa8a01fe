/*
 * Turns the chat history between JSON text and sessions and messages, and reads the history file
 * from disk. decode() is all or nothing: any malformed session or message rejects the whole
 * archive. encode() writes the same member names decode() reads, so an encoded archive decodes
 * back. readChatArchiveFile() separates a missing file from one that cannot be read, so a caller
 * can tell a first start from a broken archive.
 */
#include "VivirovVizivurad/Core/Store/ChatArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Paths.h"

namespace vivirov {

namespace {
// None when the member is missing, is not a string, or does not parse as a UUID.
std::optional<UUID> uuidMember(const json::Value& object, const char* key) {
    auto text = json::stringMember(object, key);
    return text ? UUID::parse(*text) : std::nullopt;
}
} // namespace

std::optional<ChatArchive> ChatArchive::decode(std::string_view text) {
    auto root = json::parse(text);
    if (!root || !root->is_object()) return std::nullopt;
    const auto* sessions = json::arrayMember(*root, "sessions");
    const auto* messages = json::arrayMember(*root, "messages");
    if (!sessions || !messages) return std::nullopt;

    ChatArchive archive;
    for (const auto& item : *sessions) {
        if (!item.is_object()) return std::nullopt;
        auto id = uuidMember(item, "id");
        auto title = json::stringMember(item, "title");
        auto created = json::numberMember(item, "createdDate");
        // One bad session drops every session and message, not just this one.
        if (!id || !title || !created) return std::nullopt;
        archive.sessions.push_back({*id, *title, *created});
    }
    for (const auto& item : *messages) {
        if (!item.is_object()) return std::nullopt;
        auto id = uuidMember(item, "id");
        auto session = uuidMember(item, "sessionID");
        auto role = json::stringMember(item, "role");
        auto content = json::stringMember(item, "content");
        auto timestamp = json::numberMember(item, "timestamp");
        // A message's session ID is not checked against the sessions read.
        if (!id || !session || !role || !content || !timestamp) return std::nullopt;
        archive.messages.push_back({*id, *session, *role, *content, *timestamp});
    }
    return archive;
}

std::string ChatArchive::encode() const {
    json::Value root = json::Value::object();
    root["sessions"] = json::Value::array();
    root["messages"] = json::Value::array();
    for (const auto& s : sessions)
        root["sessions"].push_back({{"id", s.id.string()}, {"title", s.title}, {"createdDate", s.createdDate}});
    for (const auto& m : messages)
        root["messages"].push_back({{"id", m.id.string()},
                                    {"sessionID", m.sessionID.string()},
                                    {"role", m.role},
                                    {"content", m.content},
                                    {"timestamp", m.timestamp}});
    return json::dump(root);
}

// The file sits directly in the app data directory.
std::string chatArchivePath() { return paths::appData() + "/chat-history.json"; }

ChatArchiveFile readChatArchiveFile(const std::string& path) {
    ChatArchiveFile file;
    // Non-blocking open: a pipe in the file's place must not hold the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that does not exist is missing; any other open failure, such as denied
        // permission, is unreadable.
        file.status = errno == ENOENT ? ChatArchiveFile::Status::missing : ChatArchiveFile::Status::unreadable;
        return file;
    }
    // Stays unreadable unless the file passes the checks and the read ends without an error.
    file.status = ChatArchiveFile::Status::unreadable;
    struct stat info {};
    // Only a regular file no larger than kMaxChatArchiveBytes is read; anything else is
    // unreadable.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxChatArchiveBytes) {
        file.bytes.resize(size_t(info.st_size));
        size_t done = 0;
        ssize_t n = 0;
        while (done < file.bytes.size()) {
            n = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // Zero means end of file, so a file that shrank since fstat ends the loop early.
            if (n <= 0) break;
            done += size_t(n);
        }
        // An empty file skips the loop with n at 0 and counts as read with no bytes; the buffer is
        // trimmed to what was actually read.
        if (n >= 0) {
            file.bytes.resize(done);
            file.status = ChatArchiveFile::Status::read;
        }
    }
    ::close(fd);
    // The descriptor is closed on every path after a successful open.
    return file;
}

} // namespace vivirov
