/*
 * Decides WorkFolderRule::refusal mostly by device and inode numbers from stat rather than by path
 * text. A path check comes first, for a home that may not exist. Then a folder is refused when its
 * id is the home's or that of a folder holding the home, or when a mount point below it has such
 * an id. Next the folder's ancestors are climbed to the first one whose id is the home's, and the
 * entry it leads through decides. Mount points come from /proc/self/mountinfo, Linux's per-process
 * mount table.
 */
#include "VivirovVizivurad/Core/HostTools/WorkFolderRule.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "VivirovVizivurad/Core/HostTools/FolderPaths.h"
#include "VivirovVizivurad/Core/HostTools/SecretPlaces.h"

namespace vivirov {

namespace {

using folderpaths::within;

// Equal device and inode mean the same file, whatever links or bind mounts lead there.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> idOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // "/a" and a path with no slash both give "/".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// A mount point as /proc/self/mountinfo writes it: blanks and the like as
// octal escapes.
std::string unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape is a backslash and three octal digits, so "\040" becomes a blank.
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else
            out += field[i];
    }
    return out;
}

// The mount points that lie below `folder`.
std::vector<std::string> mountsBelow(const std::string& folder) {
    std::vector<std::string> out;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, devices, root, point;
        // The mount point is the fifth field of each mountinfo line.
        fields >> id >> parent >> devices >> root >> point;
        point = unescaped(point);
        if (point != folder && within(point, folder)) out.push_back(point);
    }
    return out;
}

} // namespace

std::optional<std::string> WorkFolderRule::refusal(const std::string& written, const std::string& homeWritten) {
    const std::string folder = folderpaths::real(written);
    const std::string home = folderpaths::real(homeWritten);
    // Without a real home, or with "/" as home, nothing is refused.
    if (home.empty() || home == "/") return std::nullopt;
    // By path first, for what does not exist yet.
    if (within(home, folder))
        return folder == home ? "it is your home folder" : "it holds your home folder";
    const auto homeId = idOf(home);
    const auto folderId = idOf(folder);
    // When either path cannot be stat'ed, no id comparison is possible and the folder passes.
    if (!homeId || !folderId) return std::nullopt;
    if (*folderId == *homeId) return "it is your home folder (or another name for it)";
    // The home and every folder that holds it: a folder that is one of them
    // under any name holds the home.
    std::vector<FileId> holders;
    // Collects ids from the home's parent up to "/" inclusive: home "/home/u" yields the ids of
    // "/home" and "/".
    for (std::string up = parentOf(home);; up = parentOf(up)) {
        if (const auto id = idOf(up)) holders.push_back(*id);
        if (up == "/") break;
    }
    if (std::find(holders.begin(), holders.end(), *folderId) != holders.end())
        return "it holds your home folder (or another name for it)";
    for (const auto& point : mountsBelow(folder)) {
        const auto id = idOf(point);
        if (id && (*id == *homeId || std::find(holders.begin(), holders.end(), *id) != holders.end()))
            return "your home folder is mounted inside it, at " + point;
    }
    // Where the folder lies in the home, whatever name leads there.
    for (std::string below = folder, up = parentOf(folder); below != "/"; below = up, up = parentOf(up)) {
        // For "/mnt/h/.ssh/x" where "/mnt/h" has the home's id, `top` is ".ssh" and `inHome` is
        // the home followed by "/.ssh/x".
        if (idOf(up) != homeId) continue;
        const std::string top = below.substr(up == "/" ? 1 : up.size() + 1);
        const std::string inHome = home + folder.substr(up.size());
        if (SecretPlaces::isSecretPath(inHome, home))
            return "it lies in a place of keys or credentials (~/" + top + ")";
        if (!top.empty() && top.front() == '.')
            return "it lies in a hidden folder of your home (~/" + top +
                   "), where programs keep their settings, keys and start-up files";
        // Only the nearest ancestor with the home's id decides.
        break;
    }
    // Last, the folder's own path is checked for secret places.
    if (SecretPlaces::isSecretPath(folder, home)) return "it is a place of keys or credentials";
    return std::nullopt;
}

} // namespace vivirov
