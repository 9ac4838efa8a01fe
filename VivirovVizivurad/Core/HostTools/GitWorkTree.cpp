/*
 * Finds the repository that holds a folder, refusing git data that lies outside it. find resolves
 * the asked folder with realpath and walks up to the nearest .git entry. It follows a gitdir: file
 * or a link, and then a commondir file, to real paths, taking each only if it lies inside the top
 * folder and recording a refusal otherwise. Any other failure gives a lookup with neither tree nor
 * refusal.
 */
#include "VivirovVizivurad/Core/HostTools/GitWorkTree.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {

std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

bool isInside(const std::string& path, const std::string& folder) {
    // The folder must be followed by '/' in path, so /a/bc is not inside /a; every absolute path
    // is inside '/'.
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              (folder == "/" || path[folder.size()] == '/'));
}

std::string firstLine(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return text::trimmed(line);
}

std::string resolvedAgainst(const std::string& path, const std::string& base) {
    return path.starts_with("/") ? path : base + "/" + path;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string GitWorkTree::prefix() const {
    // The part of folder after top and its slash: for top /r and folder /r/src/x this is src/x.
    // For top /, only the one slash is skipped.
    return folder.size() > top.size() ? folder.substr(top.size() + (top == "/" ? 0 : 1)) : std::string();
}

GitWorkTreeLookup GitWorkTree::find(const std::string& asked) {
    GitWorkTreeLookup lookup;
    const auto folder = realPath(asked);
    if (!folder || !isDirectory(*folder)) return lookup;
    std::string top = *folder;
    struct stat st {};
    // lstat sees a .git that is a file or a link without following it. The walk goes up one level
    // per step, /a/b to /a to /, and ends with an empty lookup at the root.
    while (::lstat((top == "/" ? "/.git" : top + "/.git").c_str(), &st) != 0) {
        if (top == "/") return lookup;
        const size_t slash = top.rfind('/');
        top = slash == 0 ? "/" : top.substr(0, slash);
    }
    const std::string entry = top == "/" ? "/.git" : top + "/.git";
    const auto refuse = [&](const std::string& where) {
        lookup.refusal = "The repository's git data lies outside its folder (" + text::escapedName(where) +
                         "): the app's git reads only the open folder.";
        return lookup;
    };

    // A `.git` file names the git folder on its "gitdir:" line, relative to
    // the file's folder.
    std::string named = entry;
    // A .git link is not a regular file, so it goes to realPath as it is, which follows it. Either
    // way the inside check below judges where it leads.
    if (S_ISREG(st.st_mode)) {
        const std::string line = firstLine(entry);
        // A .git file without a gitdir: line gives no tree and no refusal.
        if (!line.starts_with("gitdir:")) return lookup;
        named = resolvedAgainst(text::trimmed(line.substr(7)), top);
    }
    const auto gitDir = realPath(named);
    if (!gitDir || !isDirectory(*gitDir)) return lookup;
    if (!isInside(*gitDir, top)) return refuse(*gitDir);

    // A linked worktree keeps its objects and refs in the main git folder,
    // which its `commondir` file names.
    std::string commonDir = *gitDir;
    if (::lstat((*gitDir + "/commondir").c_str(), &st) == 0) {
        // A relative commondir is taken from the git folder, not from top.
        const auto common = realPath(resolvedAgainst(firstLine(*gitDir + "/commondir"), *gitDir));
        if (!common || !isDirectory(*common)) return lookup;
        if (!isInside(*common, top)) return refuse(*common);
        commonDir = *common;
    }
    lookup.tree = GitWorkTree{top, *gitDir, commonDir, *folder};
    return lookup;
}

} // namespace vivirov
