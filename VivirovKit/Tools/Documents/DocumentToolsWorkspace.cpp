// Workspace search: files by name (the desktop's file index, then find),
// lines by content, and a shallow tree.
//
// Model-supplied text never reaches a search program where it could be read
// as an option: roots go through ChildProgram::operand ("./" in front of a
// leading "-", which GNU find would otherwise parse as an action such as
// -delete), and patterns follow "-e" (ripgrep's --pre would run a program).
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/DesktopFileIndex.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"

namespace vivirov {

namespace {
size_t clampedLimit(int64_t limit) { return limit < 0 ? 0 : static_cast<size_t>(limit); }
// Each path ends in a NUL, which no name holds, so a line feed inside a name
// cannot split it into two entries.
const std::string kPathRecord = "%p\\0\\n";
} // namespace

std::string DocumentTools::workspaceScan(const std::string& root, const std::string& query, int64_t limit) {
    std::string r = expand(root);
    struct stat st {};
    if (::stat(r.c_str(), &st) != 0) return "error: root not found: " + r;
    const std::string q = text::trimmed(query);
    // The desktop's index first, but only for a folder it crawls whole: it
    // stops one level below the home folder and at the folders it is told to
    // skip, and an answer from it would then miss files without saying so. A
    // search that cannot run, fails or finds nothing becomes the name search.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(r, ec);
    std::string folder = ec ? std::string() : absolute.lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!folder.empty() && DesktopFileIndex::coversWhole(folder)) {
        auto found = DesktopFileIndex::search(folder, q, clampedLimit(limit));
        if (found && !found->empty())
            return "found " + std::to_string(found->size()) + " (capped " + std::to_string(limit) + "):\n" +
                   ChildProgram::joinLines(*found);
    }
    return findFallback(r, q, limit);
}

std::string DocumentTools::findFallback(const std::string& root, const std::string& query, int64_t limit) {
    std::vector<std::string> args = {ChildProgram::operand(root), "-type", "f"};
    if (!query.empty()) {
        args.push_back("-iname");
        args.push_back("*" + query + "*");
    }
    args.push_back("-printf");
    args.push_back(kPathRecord);
    size_t cap = clampedLimit(limit);
    ProcessRunResult p = ChildProgram::run(ProgramPaths::path("find"), args, cap);
    if (!p.started) return "error: find: " + p.startError;
    if (p.timedOut) return ChildProgram::timedOutText("find");
    auto kept = ChildProgram::pathRecords(p.stdoutData, cap);
    return "found " + std::to_string(kept.size()) + ":\n" + ChildProgram::joinLines(kept);
}

std::string DocumentTools::workspaceSearch(const std::string& root, const std::string& pattern, int64_t limit) {
    std::string r = expand(root);
    std::string trimmedPattern = text::trimmed(pattern);
    if (trimmedPattern.empty()) return "error: empty pattern";

    std::string rg = ProgramPaths::path("rg");
    std::string program = isExecutableFile(rg) ? rg : ProgramPaths::path("grep");
    size_t cap = clampedLimit(limit);
    std::string count = std::to_string(cap);
    std::vector<std::string> args;
    if (text::endsWith(program, "rg"))
        args = {"-n", "--null", "--max-count", count, "-S", "-e", trimmedPattern, "--", ChildProgram::operand(r)};
    else
        args = {"-R", "-n", "-Z", "-m", count, "-e", trimmedPattern, "--", ChildProgram::operand(r)};

    ProcessRunResult p = ChildProgram::run(program, args, cap);
    if (!p.started) return "error: search failed: " + p.startError;
    if (p.timedOut) return ChildProgram::timedOutText("search");
    const auto matches = ChildProgram::matchRecords(p.stdoutData, cap);
    if (matches.empty()) return "no matches for " + trimmedPattern + " under " + r;
    return ChildProgram::joinLines(matches);
}

std::string DocumentTools::fileTree(const std::string& root, int64_t depth) {
    std::string r = expand(root);
    int64_t clamped = std::clamp<int64_t>(depth, 1, 4);
    constexpr size_t maxLines = 200;
    ProcessRunResult p = ChildProgram::run(ProgramPaths::path("find"),
                                        {ChildProgram::operand(r), "-maxdepth", std::to_string(clamped), "-printf", kPathRecord},
                                        maxLines);
    if (!p.started) return "error: find failed: " + p.startError;
    if (p.timedOut) return ChildProgram::timedOutText("find");
    return ChildProgram::joinLines(ChildProgram::pathRecords(p.stdoutData, maxLines));
}

} // namespace vivirov
