/*
 * Tests the workspace model's git support against real repositories built in a temporary folder.
 * It covers the branch and per-path status badges, the diff pane's summary and hunks, change
 * labels and the order of quick refreshes. It also checks that the model's git neither runs what a
 * repository configures nor reads outside the opened folder. Each test builds a repository with
 * git() and put(), opens it, then triggers refreshDiff or refreshGitStatus. It calls settle()
 * before reading results, because refreshDiff only reports loading until then.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include <sys/stat.h>

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/HostTools/ShellQuote.h"
#include "tests/CodeWorkspace/CodeWorkspaceFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;

// Real repositories with no profile or user configuration leaking in.
class GitTest : public CodeWorkspaceFixture {
protected:
    // Calls the fixture's own SetUp first, then points HOME and XDG_CONFIG_HOME at a private
    // temporary folder. It sets GIT_CONFIG_NOSYSTEM so no system gitconfig is read, and fixes the
    // author and committer identity so commits succeed without any user configuration.
    void SetUp() override {
        CodeWorkspaceFixture::SetUp();
        env.set("HOME", home.path())
            .set("XDG_CONFIG_HOME", home.path())
            .set("GIT_CONFIG_NOSYSTEM", "1")
            .set("GIT_AUTHOR_NAME", "T")
            .set("GIT_AUTHOR_EMAIL", "t@example.invalid")
            .set("GIT_COMMITTER_NAME", "T")
            .set("GIT_COMMITTER_EMAIL", "t@example.invalid");
    }

    // Runs through bash so callers can chain further commands, for example "add -A && git commit
    // -qm init". Only the repository path is quoted, so a folder named with an apostrophe still
    // works. A nonzero exit fails the test and prints stderr, and the output comes back trimmed,
    // so rev-parse gives a bare hash.
    std::string git(const std::string& repo, const std::string& args) {
        const auto result = runner.runBash("cd " + shellQuoted(repo) + " && git " + args, 30);
        EXPECT_EQ(result.exit, 0) << args << "\n" << result.err;
        return text::trimmed(result.out);
    }
    // Passes -b main so the branch is named main whatever default branch name git would otherwise
    // use; later checks compare gitBranch() with "main".
    std::string makeRepo(const std::string& name) {
        const std::string repo = dir.file(name);
        fs::create_directories(repo);
        git(repo, "init -q -b main");
        return repo;
    }
    // Creates missing parent folders and writes in binary mode, so content such as NUL bytes or a
    // missing final newline lands exactly as given.
    static void put(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // Serves as HOME for the git commands and, in one test, holds a shell start-up file that must
    // never run.
    TempDir home;
    ScopedEnv env;
    ProcessRegistry runner;
};

// Builds one commit, then leaves an unstaged edit, an untracked file in a new folder and a staged
// rename, so each status code appears once.
TEST_F(GitTest, BadgesAndBranchFollowTheRepository) {
    auto& m = makeModel();
    const std::string repo = makeRepo("repo");
    put(repo + "/a.txt", "one\n");
    put(repo + "/old.txt", "moving\n");
    put(repo + "/clean.txt", "same\n");
    put(repo + "/docs/kept.md", "kept\n");
    git(repo, "add -A && git commit -qm init");
    put(repo + "/a.txt", "two\n");
    put(repo + "/sub/u.txt", "untracked\n");
    git(repo, "mv old.txt new.txt");

    openFolder(repo);
    EXPECT_TRUE(m.isGitRepo());
    EXPECT_FALSE(m.gitMissing());
    EXPECT_EQ(m.gitBranch(), "main");
    struct Case {
        std::string relative;
        bool isDir;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"a.txt", false, " M"},      {"sub", true, "??"},          {"sub/u.txt", false, std::nullopt},
        {"new.txt", false, "R "},    {"old.txt", false, std::nullopt}, {"clean.txt", false, std::nullopt},
        {"docs", true, std::nullopt}, {"docs/kept.md", false, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(m.gitCode({repo + "/" + c.relative, c.isDir}), c.code) << c.relative;

    // After detaching HEAD the branch label becomes the short commit hash. The status is read
    // again only when refreshGitStatus is called, so the test calls it and settles before
    // comparing.
    const std::string hash = git(repo, "rev-parse --short HEAD");
    git(repo, "checkout -q --detach");
    m.refreshGitStatus();
    settle();
    EXPECT_EQ(m.gitBranch(), hash);

    // Closing the workspace clears both the badges and the repository flag, even for a path that
    // was badged before.
    m.closeWorkspace();
    EXPECT_FALSE(m.gitCode({repo + "/a.txt", false}));
    EXPECT_FALSE(m.isGitRepo());
}

// A plain folder is not a repository, but git itself was found, so gitMissing stays false.
TEST_F(GitTest, NoRepositoryAndNoGitBothMeanNoBranchAndNoBadges) {
    auto& m = makeModel();
    const std::string plain = dir.file("plain");
    put(plain + "/a.txt", "x");
    openFolder(plain);
    EXPECT_FALSE(m.isGitRepo());
    EXPECT_FALSE(m.gitMissing());

    const std::string repo = makeRepo("repo");
    put(repo + "/a.txt", "x");
    // Points the git program at a path that does not exist. The repository then reads as no
    // repository, with no branch and no badges, while gitMissing records why.
    ProgramPaths::ScopedOverride noGit("git", dir.file("no-such-git"));
    openFolder(repo);
    EXPECT_FALSE(m.isGitRepo());
    EXPECT_TRUE(m.gitMissing()); // recorded, for the diff pane to say so
    EXPECT_EQ(m.gitBranch(), "");
    EXPECT_FALSE(m.gitCode({repo + "/a.txt", false}));
}

// The apostrophe in the folder name checks that the diff command quotes the repository path.
TEST_F(GitTest, DiffSummaryAndHunksInAFolderNamedWithAQuote) {
    auto& m = makeModel();
    const std::string repo = makeRepo("it's repo");
    put(repo + "/a.txt", "one\ntwo\n");
    put(repo + "/gone.txt", "bye\n");
    git(repo, "add -A && git commit -qm init");
    openFolder(repo);
    ASSERT_TRUE(m.isGitRepo());

    // A clean tree gives the summary "Working tree clean" and sets diffLoadedOnce.
    m.refreshDiff();
    settle();
    EXPECT_EQ(m.diffSummary(), "Working tree clean");
    EXPECT_TRUE(m.diffLoadedOnce());

    // One changed file gives one hunk. It is named relative to the repository and tagged with the
    // agent ID "git".
    put(repo + "/a.txt", "one\n2\n");
    m.refreshDiff();
    settle();
    EXPECT_EQ(m.diffSummary(), "1 file changed");
    ASSERT_EQ(m.diffHunks().size(), 1u);
    EXPECT_EQ(m.diffHunks()[0].filePath, "a.txt");
    EXPECT_EQ(m.diffHunks()[0].agentID, "git");

    fs::remove(repo + "/gone.txt");
    std::string big;
    // Each line is 14 to 18 bytes, and the 20,000 lines numbered from 10000 alone come to 360,000
    // bytes. The intent-to-add file therefore passes 200 KB, so the summary counts the hunks it
    // got and notes the truncation.
    for (int i = 0; i < 30000; ++i) big += "line number " + std::to_string(i) + "\n";
    put(repo + "/big.txt", big);
    git(repo, "add -N big.txt");
    m.refreshDiff();
    settle();
    EXPECT_EQ(m.diffSummary(), std::to_string(m.diffHunks().size()) + " files changed · output truncated at 200 KB");
    ASSERT_GE(m.diffHunks().size(), 2u);
    EXPECT_EQ(m.diffHunks()[1].filePath, "big.txt");
    EXPECT_FALSE(m.diffLoading());

    // A deleted file is named by its own path.
    fs::remove(repo + "/big.txt");
    // Removing big.txt from the index leaves a.txt and the deleted gone.txt, and the second hunk
    // must name gone.txt itself.
    git(repo, "rm -q --cached big.txt");
    m.refreshDiff();
    settle();
    ASSERT_EQ(m.diffHunks().size(), 2u);
    EXPECT_EQ(m.diffHunks()[1].filePath, "gone.txt");
}

// With no commit yet, there is no HEAD to compare against.
TEST_F(GitTest, BeforeTheFirstCommitStagedAndUntrackedFilesShowInFull) {
    auto& m = makeModel();
    const std::string repo = makeRepo("fresh");
    put(repo + "/staged.txt", "first\nsecond\n");
    git(repo, "add staged.txt");
    put(repo + "/notes/new.md", "# title\nbody");
    // The explicit length of 7 keeps the embedded NUL bytes, which make the file count as binary;
    // a plain C string would stop at the first one.
    put(repo + "/blob.bin", std::string("\x7F" "ELF\0\0\x01", 7));
    // A link to a pipe would hold up a read that followed it.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // The symlink sits inside the repository, while the fifo it names lies outside it.
    fs::create_symlink(dir.file("pipe"), repo + "/to-pipe");
    openFolder(repo);
    ASSERT_TRUE(m.isGitRepo());
    m.refreshDiff();
    settle();
    // Four entries: the staged file, the untracked note, the binary file and the symlink.
    EXPECT_EQ(m.diffSummary(), "4 files changed");
    std::map<std::string, const DiffHunk*> byPath;
    for (const DiffHunk& hunk : m.diffHunks()) byPath[hunk.filePath] = &hunk;
    ASSERT_EQ(byPath.size(), 4u);
    EXPECT_EQ(byPath.at("to-pipe")->lines.at(0).text, "Not a regular file, not shown");
    EXPECT_EQ(m.diffChange("staged.txt"), "added \u00B7 staged");
    EXPECT_EQ(m.diffChange("notes/new.md"), "untracked");
    // The untracked note whole, numbered as added lines; the binary file by a header only.
    const DiffHunk& note = *byPath.at("notes/new.md");
    ASSERT_EQ(note.lines.size(), 3u);
    EXPECT_EQ(note.lines[0].kind, DiffLine::Kind::hunkHeader);
    EXPECT_EQ(note.lines[2].text, "body");
    EXPECT_EQ(note.lines[2].newLineNumber, 2);
    EXPECT_NE(note.verdict, DiffHunk::Verdict::accepted) << "nobody reviewed it";
    const DiffHunk& blob = *byPath.at("blob.bin");
    ASSERT_EQ(blob.lines.size(), 1u);
    EXPECT_EQ(blob.lines[0].text, "Binary file, not shown");
    // Without a HEAD, the staged file is compared against the empty tree, so all of its lines,
    // including "second", show as additions.
    const auto& staged = byPath.at("staged.txt")->lines;
    EXPECT_TRUE(std::any_of(staged.begin(), staged.end(), [](const DiffLine& line) {
        return line.kind == DiffLine::Kind::addition && line.text == "second";
    })) << "the staged new file, against the empty tree";
}

// The first letter of a code is the index side, which is labelled staged, and the second is the
// worktree side, which is labelled unstaged. "MD" is labelled a deletion because the worktree
// deleted the file. "UU" and "AA" are conflicts, and an empty code falls back to "changed".
TEST(GitChangeLabel, NamesWhatChangedAndWhereItIsStaged) {
    const std::pair<const char*, const char*> table[] = {
        {"M ", "modified \u00B7 staged"},   {" M", "modified \u00B7 unstaged"},
        {"MM", "modified \u00B7 staged + unstaged"}, {"D ", "deleted \u00B7 staged"},
        {" D", "deleted \u00B7 unstaged"},  {"MD", "deleted \u00B7 staged + unstaged"},
        {"A ", "added \u00B7 staged"},      {"R ", "renamed \u00B7 staged"},
        {"??", "untracked"},                 {"UU", "conflicted"},
        {"AA", "conflicted"},               {"", "changed"},
    };
    for (const auto& [code, label] : table) EXPECT_EQ(CodeWorkspaceModel::changeLabel(code), label) << code;
}

// Overwriting the index with garbage makes git diff fail. The summary must then report the failure
// and its exit code, and must not read as a clean tree with no hunks. The rfind call with position
// 0 checks for a prefix.
TEST_F(GitTest, FailingGitDiffIsNotACleanTree) {
    auto& m = makeModel();
    const std::string repo = makeRepo("repo");
    put(repo + "/a.txt", "x\n");
    git(repo, "add -A && git commit -qm init");
    openFolder(repo);
    ASSERT_TRUE(m.isGitRepo());
    put(repo + "/.git/index", "garbage");
    m.refreshDiff();
    settle();
    EXPECT_EQ(m.diffSummary().rfind("git diff failed (exit ", 0), 0u) << m.diffSummary();
    EXPECT_TRUE(m.diffHunks().empty());
}

TEST_F(GitTest, QuickRefreshesRunOneDiffAndEveryStatusInOrder) {
    auto& m = makeModel();
    const std::string repo = makeRepo("repo");
    put(repo + "/a.txt", "x\n");
    git(repo, "add -A && git commit -qm init");
    put(repo + "/a.txt", "y\n");
    openFolder(repo);
    // Drops the probes recorded while the folder opened, so only the refreshes below are counted.
    probes.clear();

    // The second refreshDiff comes while the first is still loading and starts no second diff.
    // Both status refreshes run, in the order they were asked for.
    m.refreshDiff();
    EXPECT_TRUE(m.diffLoading());
    m.refreshGitStatus();
    m.refreshDiff();
    m.refreshGitStatus();
    settle();
    EXPECT_EQ(probesSeen(), (std::vector<std::string>{"diff", "status", "status"}));
    EXPECT_FALSE(m.diffLoading());
    EXPECT_EQ(m.diffSummary(), "1 file changed");

    // A diff whose folder was closed meanwhile is dropped, and still ends the run.
    std::promise<void> release;
    // A task parked on the model's background queue until release is set. This lets the diff be
    // requested and the folder closed before the queue gets any further.
    std::shared_future<void> held = release.get_future().share();
    m.bgQueue().async([held] { held.wait(); });
    m.refreshDiff();
    m.closeWorkspace();
    release.set_value();
    settle();
    // The dropped diff still clears the loading flag and leaves no summary, no hunks and no
    // loaded-once mark.
    EXPECT_FALSE(m.diffLoading());
    EXPECT_FALSE(m.diffLoadedOnce());
    EXPECT_EQ(m.diffSummary(), "");
    EXPECT_TRUE(m.diffHunks().empty());
}

// A command contained in the sandbox may write the open folder's .git: the
// settings and hooks it plants there never run when the window reads the
// repository, nor do login-shell start-up files.
TEST_F(GitTest, ReadingTheStateRunsNothingTheRepositoryNames) {
    auto& m = makeModel();
    const std::string repo = makeRepo("repo");
    put(repo + "/a.txt", "one\n");
    git(repo, "add -A && git commit -qm init");
    const std::string canary = dir.file("canary");
    const std::string touch = "touch " + shellQuoted(canary);
    put(repo + "/.gitattributes", "*.txt filter=evil diff=evil\n");
    for (const std::string& setting :
         {"core.fsmonitor " + shellQuoted(touch + "; false"), "core.pager " + shellQuoted(touch + "; cat"),
          "filter.evil.clean " + shellQuoted(touch + "; cat"), "filter.evil.process " + shellQuoted(touch),
          "diff.evil.textconv " + shellQuoted(touch + "; cat"), "diff.external " + shellQuoted(touch),
          "alias.status " + shellQuoted("!" + touch), "alias.diff " + shellQuoted("!" + touch)})
        git(repo, "config " + setting);
    for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout"}) {
        put(repo + "/.git/hooks/" + hook, "#!/bin/sh\n" + touch + "\n");
        fs::permissions(repo + "/.git/hooks/" + hook, fs::perms::owner_all);
    }
    put(home.path() + "/.zshenv", touch + "\n");
    // Stat data that no longer matches makes git look at the file's content.
    put(repo + "/a.txt", "two\n");
    // Both contents are four bytes long, so the shifted modification time is what separates the
    // file from the index's stat data.
    fs::last_write_time(repo + "/a.txt", fs::last_write_time(repo + "/a.txt") - std::chrono::hours(48));

    openFolder(repo);
    ASSERT_TRUE(m.isGitRepo());
    EXPECT_EQ(m.gitBranch(), "main");
    EXPECT_EQ(m.gitCode({repo + "/a.txt", false}), std::optional<std::string>(" M"));
    m.refreshDiff();
    settle();
    // a.txt changed, and .gitattributes is not tracked yet.
    EXPECT_EQ(m.diffSummary(), "2 files changed");
    EXPECT_FALSE(fs::exists(canary));

    // The same repository read by a plain git does run what it names.
    ProcessRequest plain;
    plain.program = ProgramPaths::path("git");
    plain.arguments = {"-C", repo, "status"};
    ProcessRunner::run(plain);
    EXPECT_TRUE(fs::exists(canary));
}

// Every file below `folder` with its content, to tell that nothing there changed.
std::map<std::string, std::string> contentsOf(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        contents[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return contents;
}

// A contained command may rewrite the open folder's .git so that a git that
// follows it reads the home: a `gitdir:` file out of the folder, a
// `core.worktree` naming the home, index entries for places outside. The
// window's git reads the folder's own repository or none.
TEST_F(GitTest, TheAppsGitReadsOnlyTheOpenFolder) {
    // A folder named "home" inside the test directory, with a key file and notes standing in for a
    // user's home. It is not the HOME of the environment.
    const std::string outside = dir.file("home");
    put(outside + "/.ssh/id_ed25519", "SECRET-KEY\n");
    put(outside + "/notes.txt", "home notes\n");
    const std::string elsewhere = makeRepo("elsewhere");
    // Runs add with the repository's .git as git dir and the outside folder as the working
    // directory. This puts the outside files into that repository's index.
    const auto addFromHome = [&](const std::string& repo) {
        git(repo, "-C " + shellQuoted(outside) + " --git-dir=" + shellQuoted(repo + "/.git") +
                      " add .ssh/id_ed25519 notes.txt");
    };
    // A second repository whose worktree is the outside folder, whose index holds the outside
    // files, and which two of the rows redirect to.
    git(elsewhere, "config core.worktree " + shellQuoted(outside));
    addFromHome(elsewhere);

    struct Row {
        const char* name;
        std::function<void(const std::string& repo)> plant;
        bool readable; // the folder's own repository is still read
    };
    // Each row plants one redirection after the first commit. Readable says whether the folder's
    // own repository is still used; when it is not, gitRefusal must say why.
    const std::vector<Row> table = {
        {"a gitdir file out of the folder",
         [&](const std::string& repo) {
             fs::remove_all(repo + "/.git");
             put(repo + "/.git", "gitdir: " + elsewhere + "/.git\n");
         },
         false},
        {"a commondir out of the folder",
         [&](const std::string& repo) { put(repo + "/.git/commondir", elsewhere + "/.git\n"); }, false},
        {"core.worktree naming the home, with the home's files in the index",
         [&](const std::string& repo) {
             git(repo, "config core.worktree " + shellQuoted(outside));
             addFromHome(repo);
         },
         true},
        {"an index entry through a link to the home",
         [&](const std::string& repo) {
             fs::create_directory_symlink(outside, repo + "/link");
             const std::string blob = git(repo, "hash-object -w --stdin <<< indexed");
             git(repo, "update-index --add --cacheinfo 100644," + blob + ",link/.ssh/id_ed25519");
         },
         true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        auto& m = makeModel();
        // Takes the row's index by pointer arithmetic, giving repo-0 through repo-3, so each row
        // gets a fresh repository.
        const std::string repo = makeRepo(std::string("repo-") + std::to_string(&row - table.data()));
        put(repo + "/a.txt", "one\n");
        git(repo, "add -A && git commit -qm init");
        // Another size: a later index write must not make the change look clean.
        put(repo + "/a.txt", "changed\n");
        row.plant(repo);
        const auto before = contentsOf(outside);

        openFolder(repo);
        EXPECT_EQ(m.isGitRepo(), row.readable);
        // An empty refusal goes together with a readable repository, and a refusal with none.
        EXPECT_EQ(m.gitRefusal().empty(), row.readable) << m.gitRefusal();
        // The folder's own change is what shows; the home's files never do.
        EXPECT_EQ(m.gitStatus().count("a.txt"), row.readable ? 1u : 0u);
        m.refreshDiff();
        settle();
        bool ownChange = false;
        for (const DiffHunk& hunk : m.diffHunks()) {
            ownChange = ownChange || hunk.filePath == "a.txt";
            for (const DiffLine& line : hunk.lines) {
                EXPECT_EQ(line.text.find("SECRET"), std::string::npos) << hunk.filePath;
                EXPECT_EQ(line.text.find("home notes"), std::string::npos) << hunk.filePath;
            }
        }
        // Only a readable repository shows a.txt, and no hunk line may carry the outside files'
        // content.
        EXPECT_EQ(ownChange, row.readable);
        // Reading must leave every file outside unchanged, including any index written there.
        EXPECT_EQ(contentsOf(outside), before);
    }
}

// Git data that stays inside the folder is followed as git would: a git
// folder kept beside the files, and a linked worktree the folder holds.
TEST_F(GitTest, GitDataInsideTheFolderIsRead) {
    auto& m = makeModel();
    const std::string repo = dir.file("separate");
    fs::create_directories(repo);
    // The git folder .data is kept beside the files, inside the opened folder, so it is followed.
    git(repo, "init -q -b main --separate-git-dir=" + shellQuoted(repo + "/.data"));
    put(repo + "/a.txt", "one\n");
    // Adds a linked worktree wt inside the folder. Its own git data goes into .data/worktrees/wt.
    git(repo, "add -A && git commit -qm init && git worktree add -q wt");
    put(repo + "/a.txt", "changed\n");
    openFolder(repo);
    ASSERT_TRUE(m.isGitRepo()) << m.gitRefusal();
    EXPECT_EQ(m.gitBranch(), "main");
    EXPECT_EQ(m.gitCode({repo + "/a.txt", false}), std::optional<std::string>(" M"));

    // The linked worktree's own git folder lies in the main one, outside it.
    openFolder(repo + "/wt");
    // Opened alone, wt's git data lies outside wt, so it is refused and the refusal names that
    // folder.
    EXPECT_FALSE(m.isGitRepo());
    EXPECT_NE(m.gitRefusal().find(repo + "/.data/worktrees/wt"), std::string::npos) << m.gitRefusal();
}

// A folder below the repository's top shows its own changes only, and its
// untracked files are read from where git names them.
TEST_F(GitTest, AFolderBelowTheTopShowsOnlyItsOwnChanges) {
    // A change at the top (a.txt) and changes inside sub, both tracked and untracked, with only
    // sub opened.
    auto& m = makeModel();
    const std::string repo = makeRepo("repo");
    put(repo + "/a.txt", "one\n");
    put(repo + "/sub/b.txt", "one\n");
    git(repo, "add -A && git commit -qm init");
    put(repo + "/a.txt", "two\n");
    put(repo + "/sub/b.txt", "two\n");
    put(repo + "/sub/new.txt", "fresh\n");
    openFolder(repo + "/sub");
    ASSERT_TRUE(m.isGitRepo());
    m.refreshDiff();
    settle();
    std::map<std::string, std::string> shown;
    // Concatenates each file's added lines. Paths stay relative to the repository top, so the
    // names carry the sub/ prefix, and a.txt must not appear.
    for (const DiffHunk& hunk : m.diffHunks())
        for (const DiffLine& line : hunk.lines)
            if (line.kind == DiffLine::Kind::addition) shown[hunk.filePath] += line.text;
    EXPECT_EQ(shown, (std::map<std::string, std::string>{{"sub/b.txt", "two"}, {"sub/new.txt", "fresh"}}));
}

// The diff follows the work without Refresh: a save in the editor and a
// stage made by another program both show.
TEST_F(GitTest, TheDiffFollowsSavesAndOutsideStaging) {
    // Set before makeModel so the model built for this test follows saves and outside changes
    // without a manual refresh.
    followsWork = true;
    auto& m = makeModel();
    const std::string repo = makeRepo("repo");
    put(repo + "/a.txt", "one\n");
    put(repo + "/b.txt", "one\n");
    git(repo, "add -A && git commit -qm init");
    openFolder(repo);
    ASSERT_TRUE(m.isGitRepo());
    m.refreshDiff();
    settle();
    ASSERT_EQ(m.diffSummary(), "Working tree clean");
    // Pumps Qt events on each try, so the model's queued results and signals can arrive while the
    // test waits.
    const auto until = [&](const std::function<bool()>& condition) {
        return waitUntil([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    };

    // A save through the editor, with no refreshDiff call, must turn up as an unstaged change.
    openFile(repo + "/a.txt");
    ASSERT_TRUE(m.openFile());
    m.setOpenFileText("two\n");
    m.saveOpenFile();
    EXPECT_TRUE(until([&] { return m.diffSummary() == "1 file changed"; })) << m.diffSummary();
    EXPECT_EQ(m.diffChange("a.txt"), "modified \u00B7 unstaged");

    put(repo + "/b.txt", "changed\n");
    EXPECT_TRUE(until([&] { return m.diffSummary() == "2 files changed"; })) << m.diffSummary();
    // Staging from outside the app moves the label to staged and the badge from " M" to "M ".
    git(repo, "add a.txt");
    EXPECT_TRUE(until([&] { return m.diffChange("a.txt") == "modified \u00B7 staged"; })) << m.diffChange("a.txt");
    EXPECT_TRUE(until([&] { return m.gitCode({repo + "/a.txt", false}) == std::optional<std::string>("M "); }));

    // Committing both files leaves the tree clean again.
    git(repo, "commit -qam next");
    EXPECT_TRUE(until([&] { return m.diffSummary() == "Working tree clean"; })) << m.diffSummary();
}

} // namespace
} // namespace vivirov::test
