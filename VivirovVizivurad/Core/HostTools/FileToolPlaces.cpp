/*
 * Maps the paths that file tools are given onto the places a sandboxed owner's commands see, and
 * decides when a write must be asked about or refused. of() records the home folder and, when
 * there is a sandbox, the current owner's work, scratch and tmp folders. absolute() resolves every
 * path from those fields, and readable(), whyAskBeforeWriting() and linkRefusal() all start from
 * its result. The last two share writableFolderOf() to find which writable folder holds a path.
 */
#include "VivirovVizivurad/Core/HostTools/FileToolPlaces.h"

#include <filesystem>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Tools/ToolScope.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "VivirovVizivurad/Core/HostTools/BeneathFolder.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/FolderPaths.h"
#include "VivirovVizivurad/Core/HostTools/StartupFiles.h"

namespace vivirov {

namespace {

namespace fs = std::filesystem;

using folderpaths::clean;

// `inner` is `outer` or lies below it; nothing lies in no folder.
bool within(const std::string& inner, const std::string& outer) {
    return !outer.empty() && folderpaths::within(inner, outer);
}

} // namespace

FileToolPlaces FileToolPlaces::of(const CommandSandbox* sandbox) {
    FileToolPlaces places;
    places.home = clean(paths::home());
    if (sandbox) {
        const std::string owner = ToolScope::current();
        places.work = clean(sandbox->folders().workFolder(owner));
        places.scratch = clean(sandbox->folders().scratchFolder(owner));
        // An owner with no tmp folder leaves tmp empty, which turns off the /tmp mapping in
        // absolute() and readable().
        places.tmp = clean(sandbox->folders().tmpFolder(owner).value_or(""));
    }
    return places;
}

std::string FileToolPlaces::absolute(const std::string& written) const {
    std::string path = DocumentTools::expand(written);
    if (path.empty()) return path;
    if (path.front() != '/') {
        std::error_code ec;
        // Without a sandbox, work is empty, so a relative path resolves against the process's
        // current directory, and any error from fs::absolute goes unreported.
        return clean(work.empty() ? fs::absolute(path, ec).string() : work + "/" + path);
    }
    path = clean(path);
    // "/tmp/…" as the owner's commands see it; a work folder or a home that
    // itself lies below the host's /tmp keeps its own paths: "~/.zshenv" is
    // the user's start-up file wherever the home lies.
    if (within(path, "/tmp") && !within(path, work) && !within(path, scratch) && !(!home.empty() && within(path, home)) && !tmp.empty())
        return tmp + path.substr(4);
    return path;
}

std::string FileToolPlaces::readable(const std::string& written) const {
    const std::string path = absolute(written);
    if (tmp.empty() || !within(path, tmp)) return path;
    std::error_code ec;
    // A path missing from the owner's tmp falls back to the host path as written, if that one
    // exists; symlink_status counts a dangling link as existing.
    if (fs::exists(fs::symlink_status(path, ec))) return path;
    const std::string host = clean(DocumentTools::expand(written));
    return fs::exists(fs::symlink_status(host, ec)) ? host : path;
}

std::optional<FileToolPlaces::Below> FileToolPlaces::writableFolderOf(const std::string& path) const {
    for (const std::string* folder : {&work, &tmp, &scratch}) {
        if (!within(path, *folder)) continue;
        // Folders are tried in the order work, tmp, scratch, and the first match wins. The folder
        // itself gives an empty relative part, while "/w/a/b" under "/w" gives "a/b".
        return Below{*folder, path.size() > folder->size() ? path.substr(folder->size() + 1) : std::string()};
    }
    return std::nullopt;
}

std::string FileToolPlaces::whyAskBeforeWriting(const std::string& written) const {
    const std::string path = absolute(written);
    const std::string startup = "Writes a start-up file: " + path;
    if (StartupFiles::isStartupFile(path, home)) return startup;
    // Below a writable folder the write itself refuses a link that leads out.
    if (writableFolderOf(path)) return "";
    // Outside the writable folders, links are resolved on both sides, so a path that reaches a
    // start-up file through a link still counts as one.
    if (StartupFiles::isStartupFile(folderpaths::real(path), folderpaths::real(home))) return startup;
    return "Writes outside the work folder: " + path;
}

std::optional<std::string> FileToolPlaces::linkRefusal(const std::string& written) const {
    const std::string path = absolute(written);
    const auto below = writableFolderOf(path);
    // Only paths below a writable folder are checked here; any other path gets no refusal from
    // this method.
    if (!below || BeneathFolder(below->folder).resolvesInside(below->relative)) return std::nullopt;
    return linkRefusalText(path);
}

std::string FileToolPlaces::linkRefusalText(const std::string& path) {
    return "error: refused: " + path + " leads outside the work folder through a link";
}

} // namespace vivirov
