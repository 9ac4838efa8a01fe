// The workspace model's git state: status badges, branch and the
// working-tree diff, all read through the model's own process registry.
#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceBackground.h"
#include "VivirovVizivurad/Core/Code/MarkdownDiff.h"
#include "VivirovVizivurad/Core/HostTools/GitCommand.h"

namespace vivirov {

namespace {

constexpr int kStatusTimeout = 15;
constexpr int kDiffTimeout = 30;

struct GitState {
    bool repo = false;
    std::string branch;
    std::map<std::string, std::string> status;
    bool missing = false;
};

struct DiffRun {
    std::vector<DiffHunk> hunks;
    bool truncated = false;
    int exit = 0;
};

// One git run in the folder, as the app's own: straight from its arguments,
// with the repository's executable settings off.
ProcessRegistry::Result git(ProcessRegistry& shell, const std::string& root, const std::vector<std::string>& arguments,
                            int timeoutSeconds) {
    ProcessRequest request = GitCommand::request(root, arguments);
    request.timeLimit = std::chrono::seconds(timeoutSeconds);
    return shell.run(std::move(request));
}

GitState readGitState(ProcessRegistry& shell, const std::string& root) {
    GitState state;
    if (GitCommand::program().empty()) {
        state.missing = true;
        return state;
    }
    const auto probe = git(shell, root, {"rev-parse", "--is-inside-work-tree"}, kStatusTimeout);
    if (probe.exit != 0 || probe.out.find("true") == std::string::npos) return state;
    state.repo = true;
    state.status = CodeWorkspaceModel::parsePorcelain(
        git(shell, root, {"status", "--porcelain=v1", "-z", "--ignore-submodules=all"}, kStatusTimeout).out);
    auto branch = git(shell, root, {"symbolic-ref", "--quiet", "--short", "HEAD"}, kStatusTimeout);
    if (branch.exit != 0) branch = git(shell, root, {"rev-parse", "--short", "HEAD"}, kStatusTimeout);
    state.branch = branch.exit == 0 ? text::trimmed(branch.out) : std::string();
    return state;
}

DiffRun readDiff(ProcessRegistry& shell, const std::string& root) {
    DiffRun run;
    if (GitCommand::program().empty()) {
        run.exit = 127;
        return run;
    }
    // The status is git's own: a failing git must not read as a clean tree.
    auto result = git(shell, root,
                      {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--ignore-submodules=all",
                       "--find-renames"},
                      kDiffTimeout);
    std::string out = result.exit == 0 ? std::move(result.out) : result.out + result.err;
    run.truncated = out.size() >= CodeWorkspaceModel::kDiffCap || result.outDropped > 0;
    if (out.size() > CodeWorkspaceModel::kDiffCap) out.resize(CodeWorkspaceModel::kDiffCap);
    run.exit = result.exit;
    run.hunks = CodeWorkspaceModel::parseGitDiff(out);
    return run;
}

} // namespace

std::map<std::string, std::string> CodeWorkspaceModel::parsePorcelain(std::string_view output) {
    std::map<std::string, std::string> status;
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t nul = output.find('\0', start);
        pieces.push_back(output.substr(start, nul == std::string_view::npos ? output.npos : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        if (piece.size() < 4) continue;
        const std::string code(piece.substr(0, 2));
        const std::string path(piece.substr(3));
        if (!path.empty()) status[path] = code;
        if (code.find('R') != std::string::npos || code.find('C') != std::string::npos) ++i; // the former path
    }
    return status;
}

std::vector<DiffHunk> CodeWorkspaceModel::parseGitDiff(std::string_view output) {
    static constexpr std::string_view kFileStart = "diff --git ";
    std::vector<DiffHunk> hunks;
    if (output.find(kFileStart) == std::string_view::npos) return hunks;

    // Piece boundaries: a line feed followed by "diff --git " starts a file.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t next = output.find("\ndiff --git ", start);
        pieces.push_back(output.substr(start, next == std::string_view::npos ? output.npos : next - start));
        if (next == std::string_view::npos) break;
        start = next + 1;
    }
    for (const std::string_view piece : pieces) {
        if (!text::startsWith(piece, kFileStart)) continue;
        std::string path = "file";
        std::optional<std::string> oldPath;
        size_t at = 0;
        std::optional<size_t> bodyStart;
        // Header lines stand before the first section; from there on every
        // line belongs to the body, "--- " and "+++ " ones included.
        while (at <= piece.size()) {
            const size_t end = piece.find('\n', at);
            const std::string_view line = piece.substr(at, end == std::string_view::npos ? piece.npos : end - at);
            if (text::startsWith(line, "@@")) {
                bodyStart = at;
                break;
            }
            if (text::startsWith(line, "+++ b/")) path = std::string(line.substr(6));
            else if (text::startsWith(line, "+++ ")) path = std::string(line.substr(4));
            else if (text::startsWith(line, "--- a/")) oldPath = std::string(line.substr(6));
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
        if (!bodyStart) continue;
        // A deleted file is named by its old path, not by "/dev/null".
        if (path == "/dev/null" && oldPath) path = *oldPath;
        if (auto hunk = MarkdownDiff::parse(piece.substr(*bodyStart), path, "git")) hunks.push_back(std::move(*hunk));
    }
    return hunks;
}

std::string CodeWorkspaceModel::diffSummaryFor(size_t hunks, bool truncated, int exitStatus) {
    if (hunks > 0)
        return std::to_string(hunks) + (hunks == 1 ? " file" : " files") + " changed" +
               (truncated ? " · output truncated at 200 KB" : "");
    if (exitStatus == 0) return "Working tree clean";
    return "git diff failed (exit " + std::to_string(exitStatus) + ")";
}

std::optional<std::string> CodeWorkspaceModel::gitCode(const CodeFileEntry& entry) const {
    if (!root_) return std::nullopt;
    const size_t skip = root_->size() + 1;
    const std::string relative = entry.url.size() > skip ? entry.url.substr(skip) : std::string();
    if (auto it = gitStatus_.find(relative); it != gitStatus_.end()) return it->second;
    if (!entry.isDir) return std::nullopt;
    const std::string prefix = relative + "/";
    for (const auto& [path, code] : gitStatus_)
        if (text::startsWith(path, prefix)) return code;
    return std::nullopt;
}

void CodeWorkspaceModel::refreshGitStatus() {
    if (!root_) return;
    ProcessRegistry* shell = &shell_;
    inBackground<GitState>(
        "status", [shell, root = *root_] { return readGitState(*shell, root); },
        [this](GitState& state) {
            assign(isGitRepo_, state.repo, &CodeWorkspaceModel::isGitRepoChanged);
            assign(gitBranch_, std::move(state.branch), &CodeWorkspaceModel::gitBranchChanged);
            assign(gitStatus_, std::move(state.status), &CodeWorkspaceModel::gitStatusChanged);
            assign(gitMissing_, state.missing, &CodeWorkspaceModel::gitMissingChanged);
        });
}

void CodeWorkspaceModel::refreshDiff() {
    if (!root_ || !isGitRepo_ || diffLoading_) return;
    assign(diffLoading_, true, &CodeWorkspaceModel::diffLoadingChanged);
    ProcessRegistry* shell = &shell_;
    inBackground<DiffRun>(
        "diff", [shell, root = *root_] { return readDiff(*shell, root); },
        [this](DiffRun& run) {
            const std::string summary = diffSummaryFor(run.hunks.size(), run.truncated, run.exit);
            assign(diffHunks_, std::move(run.hunks), &CodeWorkspaceModel::diffHunksChanged);
            assign(diffLoading_, false, &CodeWorkspaceModel::diffLoadingChanged);
            assign(diffLoadedOnce_, true, &CodeWorkspaceModel::diffLoadedOnceChanged);
            assign(diffSummary_, summary, &CodeWorkspaceModel::diffSummaryChanged);
        },
        // A result dropped for a closed or replaced folder still ends the run.
        [this] { assign(diffLoading_, false, &CodeWorkspaceModel::diffLoadingChanged); });
}

} // namespace vivirov
