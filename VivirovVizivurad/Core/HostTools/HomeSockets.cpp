/*
 * Finds the Unix sockets below a home folder. scan walks the folder breadth first within an entry
 * budget and a depth limit, stays on the home folder's file system, never follows links, and
 * leaves out whatever lies in the skip list. At the home folder's top only hidden folders are
 * entered. current keeps the sorted result under a lock. It scans again only when the home folder
 * or the skip list changes, or when the kept result is older than keptFor.
 */
#include "VivirovVizivurad/Core/HostTools/HomeSockets.h"

#include <algorithm>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "VivirovVizivurad/Core/HostTools/FolderPaths.h"

namespace vivirov {

namespace {

// A folder still to be walked.
struct ScanFolder {
    std::string path;
    int depth;    // levels below the home folder
    dev_t device; // the file system it lies on
};

} // namespace

HomeSockets::Scan HomeSockets::scan(const std::string& home, const std::vector<std::string>& skip, size_t entryLimit,
                                    int depthLimit) {
    Scan out;
    const std::string root = folderpaths::clean(home);
    struct stat rootStat {};
    // An empty or root home folder, or a home that is not a folder, gives an empty scan.
    if (root.empty() || root == "/" || ::lstat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) return out;
    std::vector<std::string> skipped;
    for (const auto& folder : skip) skipped.push_back(folderpaths::clean(folder));
    auto isSkipped = [&](const std::string& path) {
        return std::any_of(skipped.begin(), skipped.end(), [&](const std::string& s) { return folderpaths::within(path, s); });
    };

    // Breadth first: the shallow places, where agents put their sockets, are
    // all seen before a deep cache can use up the budget.
    std::deque<ScanFolder> queue{{root, 0, rootStat.st_dev}};
    while (!queue.empty()) {
        const ScanFolder folder = std::move(queue.front());
        queue.pop_front();
        DIR* dir = ::opendir(folder.path.c_str());
        if (!dir) continue;
        const int dirFd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // The budget counts entries, not folders. With a limit of 3 and a first folder of 5
            // entries, 3 are counted, the scan is marked incomplete and the walk stops after this
            // folder.
            if (out.visited >= entryLimit) {
                out.complete = false;
                break;
            }
            ++out.visited;
            const std::string path = folder.path + "/" + name;
            unsigned char type = entry->d_type;
            struct stat st {};
            // Below the top, any folder within the depth limit may be entered; at the top, only
            // names starting with '.' may.
            const bool mayEnter = folder.depth + 1 <= depthLimit && (folder.depth > 0 || name.front() == '.');
            if (type == DT_UNKNOWN || (type == DT_DIR && mayEnter)) {
                // fstatat without following links settles an unknown type and gives a folder's
                // device. An entry it cannot read is passed over, and a link counts as neither
                // socket nor folder.
                if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISSOCK(st.st_mode) ? DT_SOCK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_SOCK) {
                if (!isSkipped(path)) out.sockets.push_back(path);
            } else if (type == DT_DIR && !isSkipped(path)) {
                if (!mayEnter) {
                    // A folder left out because of depth marks the scan incomplete; a visible
                    // top-level folder left out does not.
                    if (folder.depth + 1 > depthLimit) out.complete = false;
                    continue;
                }
                // Another file system (a network or FUSE mount) is not walked:
                // it may be slow to answer, or not answer at all.
                if (st.st_dev == folder.device) queue.push_back({path, folder.depth + 1, st.st_dev});
            }
        }
        ::closedir(dir);
        if (!out.complete && out.visited >= entryLimit) break;
    }
    // readdir order varies, so sorting gives the same list for the same sockets.
    std::sort(out.sockets.begin(), out.sockets.end());
    return out;
}

std::vector<std::string> HomeSockets::current(const std::string& home, const std::vector<std::string>& skip) {
    std::lock_guard guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    // A changed home or skip list scans again at once, whatever the age of the kept result.
    if (!scanned_ || home != home_ || skip != skip_ || now - scannedAt_ >= keptFor) {
        sockets_ = scan(home, skip).sockets;
        home_ = home;
        skip_ = skip;
        scannedAt_ = now;
        scanned_ = true;
    }
    return sockets_;
}

} // namespace vivirov
