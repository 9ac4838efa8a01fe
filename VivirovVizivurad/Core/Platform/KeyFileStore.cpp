/*
 * Keeps account secrets as one JSON object in a file. Every operation takes one process-wide lock,
 * reads the whole file, and for changes writes a new copy beside it that is renamed over the old
 * one. An unreadable or malformed file reads as an empty object.
 */
#include "VivirovVizivurad/Core/Platform/KeyFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Paths.h"

namespace vivirov {

namespace {

// One mutex for all stores, so stores on different paths also wait for each other.
std::mutex& fileLock() {
    static std::mutex m;
    return m;
}

// The accounts in the file; an absent or unreadable file holds none.
json::Value load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return json::Value::object();
    std::stringstream text;
    text << in.rdbuf();
    auto value = json::parse(text.str());
    // A parse failure or non-object content reads as empty; a later save then writes an object
    // holding only what was added.
    return value && value->is_object() ? *value : json::Value::object();
}

// Writes beside the file with mode 0600 from its creation, then renames it
// over the old one.
bool store(const std::string& path, const json::Value& accounts) {
    const std::filesystem::path target(path);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    ::chmod(target.parent_path().c_str(), 0700);
    const std::string temp = path + ".tmp";
    // `O_NOFOLLOW` refuses a symlink at the temp path; `O_TRUNC` clears any leftover from an
    // earlier failed write.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const std::string text = json::dump(accounts);
    // The creation mode is reduced by the umask and ignored for an existing file, so the mode is
    // set explicitly.
    bool ok = ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    // `fsync` and `close` run even after a failed write; only a fully synced file is renamed over
    // the old one.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

} // namespace

KeyFileStore::KeyFileStore(std::string path) : path_(std::move(path)) {}

std::string KeyFileStore::defaultPath() { return paths::appData() + "/apivault.json"; }

std::optional<std::string> KeyFileStore::read(const std::string& account) const {
    std::lock_guard lock(fileLock());
    const auto accounts = load(path_);
    auto it = accounts.find(account);
    // A value that is not a string reads as absent.
    if (it == accounts.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool KeyFileStore::save(const std::string& account, const std::string& value) const {
    std::lock_guard lock(fileLock());
    auto accounts = load(path_);
    accounts[account] = value;
    return store(path_, accounts);
}

bool KeyFileStore::remove(const std::string& account) const {
    std::lock_guard lock(fileLock());
    auto accounts = load(path_);
    // An account already absent succeeds without rewriting the file.
    if (!accounts.contains(account)) return true;
    accounts.erase(account);
    return store(path_, accounts);
}

} // namespace vivirov
