/*
 * Keeps the legacy archive file through one serial queue, `io`. The constructor queues load(),
 * save() queues a merge of the owner's additions into the loaded content followed by a rewrite of
 * the whole file, and stored() waits on the same queue for a copy. Because these steps run on `io`
 * in the order they were queued, each save sees what load() found. A file that existed but could
 * not be decoded is renamed aside before the first write.
 */
#include "VivirovVizivurad/Core/Store/ChatStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/UUID.h"

namespace vivirov {

namespace {
std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// A complete new file replaces the old one, never a partly written one.
bool writeAtomically(const std::string& path, const std::string& bytes) {
    // The random suffix with O_EXCL keeps two writers from sharing a temporary, and an existing
    // file of that name is never opened.
    std::string temporary = path + ".tmp-" + UUID::random().string();
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A write interrupted by a signal is retried. Zero or another error ends the loop, and the
        // short count then fails the whole write.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    bool ok = written == bytes.size() && ::fsync(fd) == 0;
    // The close runs even after a failed write so the descriptor is not leaked, and a failed close
    // also fails the write.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}
} // namespace

ChatStore::ChatStore() : ChatStore(chatArchivePath()) {}

ChatStore::ChatStore(std::string path) : url(std::move(path)) {
    paths::ensureDirectory(folderOf(url));
    // The read runs on `io`, so the constructor does not wait for the disk, and every later save()
    // or stored() queues behind it.
    io.async([this] { load(); });
}

void ChatStore::load() {
    ChatArchiveFile file = readChatArchiveFile(url);
    if (file.status == ChatArchiveFile::Status::missing) return; // no file yet: start empty
    if (file.status == ChatArchiveFile::Status::read) {
        if (auto decoded = ChatArchive::decode(file.bytes)) {
            stored_ = std::move(*decoded);
            return;
        }
    }
    // Reached for an unreadable file or text that does not decode. A missing file returns earlier,
    // leaves `stored_` empty and needs no protection.
    protectUnreadableFile_ = true;
}

ChatArchive ChatStore::stored() {
    return io.sync([this] { return stored_; });
}

void ChatStore::save() {
    // The flag is read and cleared only on `io`, after load() has set it.
    io.async([this, added = archive, path = url] {
        if (protectUnreadableFile_) {
            std::string aside = path + ".corrupt-" + std::to_string(std::time(nullptr));
            // ENOENT means the file disappeared after load(), so there is nothing left to protect
            // and writing goes on.
            if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
                logLine("[vivirov] chat-history.json could not be read and could not be moved aside (" +
                        std::string(std::strerror(errno)) + "); not overwriting it");
                return;
            }
            protectUnreadableFile_ = false;
            logLine("[vivirov] chat-history.json could not be read; kept as " + aside);
        }
        // Ids already stored are skipped. For example, if stored holds A and added holds A and B,
        // only B is appended, so repeated saves of a growing `archive` add each entry once.
        std::set<std::string> sessions, messages;
        for (const auto& s : stored_.sessions) sessions.insert(s.id.string());
        for (const auto& m : stored_.messages) messages.insert(m.id.string());
        for (const auto& s : added.sessions)
            if (sessions.insert(s.id.string()).second) stored_.sessions.push_back(s);
        for (const auto& m : added.messages)
            if (messages.insert(m.id.string()).second) stored_.messages.push_back(m);
        // The result is ignored, but `stored_` keeps the merged entries, so the next save rewrites
        // them all again.
        writeAtomically(path, stored_.encode());
    });
}

} // namespace vivirov
