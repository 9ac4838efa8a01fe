// The workspace model's git state: status badges, branch and the
// working-tree diff, all read through the model's own process registry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceBackground.h"
#include "VivirovVizivurad/Core/Code/GitStage.h"
#include "VivirovVizivurad/Core/Code/MarkdownDiff.h"
#include "VivirovVizivurad/Core/HostTools/BeneathFolder.h"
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
    std::string refusal;
    std::optional<WorkTreeWatcher::Places> places; // what to follow for changes
};

struct DiffRun {
    std::vector<DiffHunk> hunks;
    std::map<std::string, std::string> status; // each listed file's porcelain code
    bool truncated = false;
    int exit = 0;
};

// One git run in the folder, as the app's own: straight from its arguments,
// with the repository's executable settings off and its places pinned.
ProcessRegistry::Result git(ProcessRegistry& shell, const GitWorkTree& tree, const std::vector<std::string>& arguments,
                            int timeoutSeconds) {
    ProcessRequest request = GitCommand::request(tree, arguments);
    request.timeLimit = std::chrono::seconds(timeoutSeconds);
    return shell.run(std::move(request));
}

// Status and diff name the open folder as their path, so a folder below the
// repository's top shows only its own changes.
const char* const kOpenFolderOnly = ".";

GitState readGitState(ProcessRegistry& shell, const std::string& root) {
    GitState state;
    if (GitCommand::program().empty()) {
        state.missing = true;
        return state;
    }
    const GitWorkTreeLookup lookup = GitWorkTree::find(root);
    state.refusal = lookup.refusal;
    if (!lookup.tree) return state;
    const GitWorkTree& tree = *lookup.tree;
    const auto probe = git(shell, tree, {"rev-parse", "--is-inside-work-tree"}, kStatusTimeout);
    if (probe.exit != 0 || probe.out.find("true") == std::string::npos) return state;
    state.repo = true;
    WorkTreeWatcher::Places places{tree.folder, {tree.gitDir}, CodeWorkspaceModel::ignoredDirs()};
    if (tree.commonDir != tree.gitDir) places.gitFolders.push_back(tree.commonDir);
    state.places = std::move(places);
    state.status = CodeWorkspaceModel::parsePorcelain(
        git(shell, tree, {"status", "--porcelain=v1", "-z", "--ignore-submodules=all", "--", kOpenFolderOnly},
            kStatusTimeout)
            .out);
    auto branch = git(shell, tree, {"symbolic-ref", "--quiet", "--short", "HEAD"}, kStatusTimeout);
    if (branch.exit != 0) branch = git(shell, tree, {"rev-parse", "--short", "HEAD"}, kStatusTimeout);
    state.branch = branch.exit == 0 ? text::trimmed(branch.out) : std::string();
    return state;
}

DiffRun readDiff(ProcessRegistry& shell, const std::string& root) {
    DiffRun run;
    if (GitCommand::program().empty()) {
        run.exit = 127;
        return run;
    }
    const GitWorkTreeLookup lookup = GitWorkTree::find(root);
    if (!lookup.tree) {
        run.exit = 128;
        return run;
    }
    const GitWorkTree& tree = *lookup.tree;
    // Against the last commit, so staged changes (deletions too) show beside
    // unstaged ones; before the first commit, against the empty tree.
    std::string base = "HEAD";
    if (git(shell, tree, {"rev-parse", "-q", "--verify", "HEAD"}, kStatusTimeout).exit != 0)
        base = text::trimmed(git(shell, tree, {"hash-object", "-t", "tree", "/dev/null"}, kStatusTimeout).out);
    // The status is git's own: a failing git must not read as a clean tree.
    auto result = git(shell, tree,
                      {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--ignore-submodules=all",
                       "--find-renames", base, "--", kOpenFolderOnly},
                      kDiffTimeout);
    std::string out = result.exit == 0 ? std::move(result.out) : result.out + result.err;
    run.truncated = out.size() >= CodeWorkspaceModel::kDiffCap || result.outDropped > 0;
    if (out.size() > CodeWorkspaceModel::kDiffCap) out.resize(CodeWorkspaceModel::kDiffCap);
    run.exit = result.exit;
    run.hunks = CodeWorkspaceModel::parseGitDiff(out);
    // Files git does not track yet are changes too: each shows whole, as
    // added, within what is left of the cap.
    run.status = CodeWorkspaceModel::parsePorcelain(
        git(shell, tree,
            {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignore-submodules=all", "--",
             kOpenFolderOnly},
            kStatusTimeout)
            .out);
    // Untracked files are read below the repository's top only: a link on
    // the way cannot lead the read out of it.
    const BeneathFolder top(tree.top);
    size_t room = out.size() < CodeWorkspaceModel::kDiffCap ? CodeWorkspaceModel::kDiffCap - out.size() : 0;
    for (const auto& [path, code] : run.status) {
        if (code != "??") continue;
        if (room == 0) {
            run.truncated = true;
            break;
        }
        std::string bytes;
        if (!CodeWorkspaceModel::readStart(top, path, room + 1, bytes)) {
            run.hunks.push_back(CodeWorkspaceModel::untrackedHunk(path, std::nullopt));
            continue;
        }
        run.truncated = run.truncated || bytes.size() > room;
        if (bytes.size() > room) bytes.resize(room);
        room -= bytes.size();
        run.hunks.push_back(CodeWorkspaceModel::untrackedHunk(path, bytes));
    }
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

bool CodeWorkspaceModel::readStart(const BeneathFolder& folder, const std::string& relative, size_t most,
                                   std::string& bytes) {
    // A link is not followed and only a regular file is read: a link to a
    // pipe or a device must not hold up the diff.
    const int fd = folder.open(relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    bytes.resize(most);
    size_t got = 0;
    while (got < most) {
        const ssize_t n = ::read(fd, bytes.data() + got, most - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    bytes.resize(got);
    return true;
}

DiffHunk CodeWorkspaceModel::untrackedHunk(const std::string& path, std::optional<std::string_view> content) {
    DiffHunk hunk;
    hunk.id = freshDiffID();
    hunk.agentID = "git";
    hunk.filePath = path;
    hunk.verdict = DiffHunk::Verdict::pending;
    auto header = [&](std::string text) {
        hunk.lines.push_back({freshDiffID(), DiffLine::Kind::hunkHeader, std::move(text), std::nullopt, std::nullopt});
    };
    if (!content) {
        header("Not a regular file, not shown");
        return hunk;
    }
    const std::string_view bytes = *content;
    if (bytes.find('\0') != std::string_view::npos) {
        header("Binary file, not shown");
        return hunk;
    }
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\n', at);
        lines.push_back(bytes.substr(at, end == std::string_view::npos ? bytes.npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    header("@@ -0,0 +1," + std::to_string(lines.size()) + " @@");
    int number = 0;
    for (std::string_view line : lines)
        hunk.lines.push_back({freshDiffID(), DiffLine::Kind::addition, std::string(line), std::nullopt, ++number});
    return hunk;
}

std::string CodeWorkspaceModel::changeLabel(std::string_view code) {
    if (code == "??") return "untracked";
    if (code.size() != 2) return "changed";
    const char staged = code[0], unstaged = code[1];
    if (staged == 'U' || unstaged == 'U' || code == "AA" || code == "DD") return "conflicted";
    // A file gone from the working tree is deleted, whatever the index holds.
    const char kind = unstaged == 'D' ? 'D' : staged != ' ' ? staged : unstaged;
    std::string what;
    switch (kind) {
    case 'A': what = "added"; break;
    case 'D': what = "deleted"; break;
    case 'R': what = "renamed"; break;
    case 'C': what = "copied"; break;
    case 'T': what = "type changed"; break;
    default: what = "modified"; break;
    }
    return what + " \u00B7 " + gitStageWord(gitStage(code));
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
            assign(gitRefusal_, std::move(state.refusal), &CodeWorkspaceModel::gitRefusalChanged);
            follow(std::move(state.places));
        });
}

void CodeWorkspaceModel::setFollowsWork(bool on) {
    followsWork_ = on;
    if (!on) follow(std::nullopt);
}

void CodeWorkspaceModel::follow(std::optional<WorkTreeWatcher::Places> places) {
    if (!followsWork_) places.reset();
    const auto key = [](const std::optional<WorkTreeWatcher::Places>& p) {
        return p ? p->workTree + '\0' + p->gitFolders.front() : std::string();
    };
    if (key(places) == key(followedPlaces_)) return;
    followedPlaces_ = places;
    if (!places) return watcher_.stop();
    const Weak weak = life_.weak();
    watcher_.watch(std::move(*places), [weak] {
        postToGui([weak] {
            if (CodeWorkspaceModel* model = GuiLife<CodeWorkspaceModel>::resolve(weak)) model->workChanged();
        });
    });
}

void CodeWorkspaceModel::workChanged() {
    if (!root_) return;
    refreshGitStatus();
    // A diff nobody has looked at yet waits until the pane is shown.
    if (!diffLoadedOnce_) return;
    if (diffLoading_) diffAgain_ = true;
    else refreshDiff();
}

void CodeWorkspaceModel::refreshDiff() {
    if (!root_ || !isGitRepo_ || diffLoading_) return;
    assign(diffLoading_, true, &CodeWorkspaceModel::diffLoadingChanged);
    ProcessRegistry* shell = &shell_;
    inBackground<DiffRun>(
        "diff", [shell, root = *root_] { return readDiff(*shell, root); },
        [this](DiffRun& run) {
            const std::string summary = diffSummaryFor(run.hunks.size(), run.truncated, run.exit);
            diffStatus_ = std::move(run.status);
            assign(diffHunks_, std::move(run.hunks), &CodeWorkspaceModel::diffHunksChanged);
            assign(diffLoading_, false, &CodeWorkspaceModel::diffLoadingChanged);
            assign(diffLoadedOnce_, true, &CodeWorkspaceModel::diffLoadedOnceChanged);
            assign(diffSummary_, summary, &CodeWorkspaceModel::diffSummaryChanged);
        },
        // A result dropped for a closed or replaced folder still ends the run.
        [this] {
            assign(diffLoading_, false, &CodeWorkspaceModel::diffLoadingChanged);
            // The tree changed while git read it: what it read may be old.
            if (std::exchange(diffAgain_, false) && diffLoadedOnce_) refreshDiff();
        });
}

} // namespace vivirov
