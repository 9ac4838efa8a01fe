/*
 * Maps each owner id to its host folders: a work folder, a scratch folder and a private /tmp, all
 * under the app folder unless an open workspace is accepted as the work folder. The workspace is
 * the only state that changes after construction; readers copy it under `lock_` and then judge it
 * outside the lock, so the rule check and path resolution never hold the mutex. `hostPath` turns a
 * tool's path into a host path through those folders. `forget` and `sweep` delete /tmp folders and
 * discard filesystem errors through `std::error_code`.
 */
#include "VivirovVizivurad/Core/HostTools/WorkFolders.h"

#include <cctype>
#include <filesystem>

#include "VivirovKit/Support/Paths.h"
#include "VivirovVizivurad/Core/HostTools/FolderPaths.h"
#include "VivirovVizivurad/Core/HostTools/WorkFolderRule.h"

namespace vivirov {

namespace {

namespace fs = std::filesystem;
using folderpaths::clean;
using folderpaths::within;

// An owner's id as one safe folder name.
std::string folderName(const std::string& owner) {
    std::string out;
    // Each byte that is not an ASCII letter, digit, '-' or '_' becomes '_', so "a/b.c" gives
    // "a_b_c" and the length is kept; only an empty owner gives an empty name. The cast to
    // unsigned char keeps `isalnum` defined for bytes above 127.
    for (char c : owner) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out;
}

} // namespace

WorkFolders::WorkFolders(std::string appFolder) : appFolder_(clean(appFolder)) {}

void WorkFolders::setWorkspace(std::optional<std::string> folder) {
    std::lock_guard guard(lock_);
    workspace_ = std::move(folder);
}

namespace {

// The open code folder when the rule lets commands write in it.
std::optional<std::string> usableWorkspace(const std::optional<std::string>& workspace) {
    // Only an absolute path can be the work folder; an unset, empty or relative value falls back
    // to the app's folders.
    if (!workspace || workspace->empty() || workspace->front() != '/') return std::nullopt;
    if (WorkFolderRule::refusal(*workspace, paths::home())) return std::nullopt;
    // The result of `folderpaths::real` on the workspace is returned, not the text as it was set.
    return folderpaths::real(*workspace);
}

// An owner's own folder below `base`; owners without an id share "common",
// never `base` itself, which holds every owner's.
std::string ownFolder(const std::string& base, const std::string& owner) {
    const std::string name = folderName(owner);
    // "common" stands in for an owner whose name came out empty.
    return base + "/" + (name.empty() ? "common" : name);
}

} // namespace

std::string WorkFolders::workFolder(const std::string& owner) const {
    // The workspace is copied under the lock so the checks below run without holding it.
    std::optional<std::string> workspace;
    {
        std::lock_guard guard(lock_);
        workspace = workspace_;
    }
    if (const auto folder = usableWorkspace(workspace)) return *folder;
    return ownFolder(appFolder_ + "/work", owner);
}

std::optional<std::string> WorkFolders::workspaceRefusal() const {
    std::optional<std::string> workspace;
    {
        std::lock_guard guard(lock_);
        workspace = workspace_;
    }
    // The same shape filter as `usableWorkspace`, so a refusal is reported only when the rule
    // itself turned down an absolute path.
    if (!workspace || workspace->empty() || workspace->front() != '/') return std::nullopt;
    const auto why = WorkFolderRule::refusal(*workspace, paths::home());
    if (!why) return std::nullopt;
    return "the open folder " + folderpaths::clean(*workspace) + " is not the agent's work folder: " + *why +
           ". Commands work in the app's own folder instead; open a project folder to work there.";
}

std::string WorkFolders::scratchFolder(const std::string& owner) const {
    return ownFolder(appFolder_ + "/scratch", owner);
}

std::optional<std::string> WorkFolders::tmpFolder(const std::string& owner) const {
    const std::string name = folderName(owner);
    // An ownerless caller gets no /tmp folder at all; there is no shared one below the app folder.
    if (name.empty()) return std::nullopt;
    return appFolder_ + "/tmp/" + name;
}

std::string WorkFolders::hostPath(const std::string& path, const std::string& owner) const {
    if (path.empty()) return path;
    // A relative path is joined to the work folder and cleaned: "src/a.c" with work folder "/w"
    // gives "/w/src/a.c". A path starting with '~' skips this and is only cleaned below.
    if (path.front() != '/' && path.front() != '~') return clean(workFolder(owner) + "/" + path);
    const std::string written = clean(path);
    const auto tmp = tmpFolder(owner);
    // `substr(4)` drops the leading "/tmp", so "/tmp/x/y" becomes "<app>/tmp/<owner>/x/y" and
    // "/tmp" itself becomes the owner's folder.
    if (tmp && within(written, "/tmp")) return *tmp + written.substr(4);
    return written;
}

void WorkFolders::forget(const std::string& owner) {
    if (const auto tmp = tmpFolder(owner)) {
        std::error_code ec;
        // A missing folder or a failed removal is ignored.
        fs::remove_all(*tmp, ec);
    }
}

void WorkFolders::sweep(std::chrono::seconds age) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // If "<app>/tmp" cannot be opened, `ec` is set and the loop does not run.
    for (const auto& entry : fs::directory_iterator(appFolder_ + "/tmp", ec)) {
        // The newest change anywhere inside counts, not only the folder's own.
        auto newest = entry.last_write_time(ec);
        for (auto it = fs::recursive_directory_iterator(entry.path(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code e;
            // A symlink's own time is replaced by `newest`, so links never make a folder look
            // recent. For example, with `age` at seven days, one file written three days ago keeps
            // a folder whose own time is ten days old.
            const auto written = it->symlink_status(e).type() == fs::file_type::symlink ? newest : it->last_write_time(e);
            // Entries whose time cannot be read are ignored. The walk stops at its first iterator
            // error, keeping the newest time found so far.
            if (!e && written > newest) newest = written;
        }
        std::error_code e;
        if (now - newest > age) fs::remove_all(entry.path(), e);
    }
}

} // namespace vivirov
