#include "VivirovVizivurad/Core/HostTools/WorkFolders.h"

#include <cctype>
#include <filesystem>

#include "VivirovKit/Support/Paths.h"
#include "VivirovVizivurad/Core/HostTools/FolderPaths.h"

namespace vivirov {

namespace {

namespace fs = std::filesystem;
using folderpaths::clean;
using folderpaths::within;

// An owner's id as one safe folder name.
std::string folderName(const std::string& owner) {
    std::string out;
    for (char c : owner) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out;
}

} // namespace

WorkFolders::WorkFolders(std::string appFolder) : appFolder_(clean(appFolder)) {}

void WorkFolders::setWorkspace(std::optional<std::string> folder) {
    std::lock_guard guard(lock_);
    workspace_ = std::move(folder);
}

std::string WorkFolders::workFolder(const std::string& owner) const {
    std::optional<std::string> workspace;
    {
        std::lock_guard guard(lock_);
        workspace = workspace_;
    }
    if (workspace && !workspace->empty() && workspace->front() == '/') {
        // Judged after links: a link to the home folder, or to a folder that
        // holds it, would make the whole home writable.
        const std::string folder = folderpaths::real(*workspace);
        const std::string home = clean(paths::home());
        if (!within(home, folder) && !within(folderpaths::real(home), folder)) return folder;
    }
    const std::string name = folderName(owner);
    return name.empty() ? appFolder_ + "/work" : appFolder_ + "/work/" + name;
}

std::string WorkFolders::scratchFolder() const { return appFolder_ + "/scratch"; }

std::optional<std::string> WorkFolders::tmpFolder(const std::string& owner) const {
    const std::string name = folderName(owner);
    if (name.empty()) return std::nullopt;
    return appFolder_ + "/tmp/" + name;
}

std::string WorkFolders::hostPath(const std::string& path, const std::string& owner) const {
    if (path.empty()) return path;
    if (path.front() != '/' && path.front() != '~') return clean(workFolder(owner) + "/" + path);
    const std::string written = clean(path);
    const auto tmp = tmpFolder(owner);
    if (tmp && within(written, "/tmp")) return *tmp + written.substr(4);
    return written;
}

void WorkFolders::forget(const std::string& owner) {
    if (const auto tmp = tmpFolder(owner)) {
        std::error_code ec;
        fs::remove_all(*tmp, ec);
    }
}

void WorkFolders::sweep(std::chrono::seconds age) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(appFolder_ + "/tmp", ec)) {
        // The newest change anywhere inside counts, not only the folder's own.
        auto newest = entry.last_write_time(ec);
        for (auto it = fs::recursive_directory_iterator(entry.path(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code e;
            const auto written = it->symlink_status(e).type() == fs::file_type::symlink ? newest : it->last_write_time(e);
            if (!e && written > newest) newest = written;
        }
        std::error_code e;
        if (now - newest > age) fs::remove_all(entry.path(), e);
    }
}

} // namespace vivirov
