/*
 * Checks GitRepositoryCloner, from its input checks through real git runs. Each test gets a fresh
 * temporary folder, a ProcessRegistry that runs the processes, and a cloner whose clones land
 * under repos. The tests look only at the returned text and at what is left on disk. LocalRemote
 * points git's global config at a temporary file whose URL rewrite sends github.com addresses to a
 * bare repository in that folder, so clones and pulls need no network. Other tests replace the git
 * program with small shell scripts to reach the sandbox and timeout branches.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "VivirovKit/Agentic/ToolResultStatus.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/GitRepositoryCloner.h"
#include "VivirovVizivurad/Core/HostTools/ProcessRegistry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov {
namespace {

namespace fs = std::filesystem;

struct CloneFixture : ::testing::Test {
    test::TempDir dir;
    ProcessRegistry registry;
    // Built from dir, so dir must stay declared above it. The braces hold the clone root, the git
    // program and a timeout in seconds, as the 1s message in TimeOutNamesItsReason shows.
    GitRepositoryCloner cloner{{dir.file("repos"), "/usr/bin/git", 120}};

    std::string clone(const std::string& url, std::optional<std::string> dest = std::nullopt,
                      std::optional<std::string> branch = std::nullopt) {
        return cloner.gitCloneRepo(url, dest, branch, registry, {});
    }
};

TEST_F(CloneFixture, InputIsValidatedBeforeAnythingRuns) {
    // An http scheme, a host not on the list and text that is not a URL all get this prefix,
    // followed by the input as given.
    const std::string hostError = "error: git_clone_repo needs an https:// URL on an allowed host (github.com, "
                                  "gitlab.com) \xE2\x80\x94 got: ";
    struct Case {
        std::string url;
        std::optional<std::string> dest, branch;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"http://github.com/a/b", {}, {}, hostError + "http://github.com/a/b"},
        {"https://example.com/a/b", {}, {}, hostError + "https://example.com/a/b"},
        {"not a url", {}, {}, hostError + "not a url"},
        {"https://user:pw@github.com/a/b", {}, {}, "error: git_clone_repo refuses URLs with embedded credentials"},
        {"https://user@github.com/a/b", {}, {}, "error: git_clone_repo refuses URLs with embedded credentials"},
        {"https://github.com/onlyowner", {}, {}, "error: could not parse a safe <owner>/<repo> from "},
        {"https://github.com/-x/repo", {}, {}, "error: could not parse a safe <owner>/<repo> from "},
        {"https://github.com/a/.git", {}, {}, "error: unsafe repo name in https://github.com/a/.git"},
        {"https://github.com/a/b$c", {}, {}, "error: unsafe repo name in "},
        {"https://github.com/a/b", "../x", {}, "error: dest must be one directory name"},
        {"https://github.com/a/b", "a/b", {}, "error: dest must be one directory name"},
        {"https://github.com/a/b", "-x", {}, "error: dest must be one directory name"},
        {"https://github.com/a/b", {}, "--upload-pack=x", "error: unsafe branch name '--upload-pack=x'."},
        {"https://github.com/a/b", {}, "/main", "error: unsafe branch name '/main'."},
        {"https://github.com/a/b", {}, "a..b", "error: unsafe branch name 'a..b'."},
        {"https://github.com/a/b", {}, "main;rm", "error: unsafe branch name 'main;rm'."},
    };
    for (const auto& c : cases) {
        std::string result = clone(c.url, c.dest, c.branch);
        // rfind from position 0 can only match at the start, so this is a prefix test; cases whose
        // text ends in "from " leave the echoed URL unchecked.
        EXPECT_EQ(result.rfind(c.expected, 0), 0u) << c.url << " gave " << result;
    }
    // No rejected call left a clone or a partial folder under repos.
    EXPECT_TRUE(fs::is_empty(dir.file("repos")));
    // A slash inside a ref is allowed, although a leading slash, as in /main above, is refused.
    EXPECT_TRUE(GitRepositoryCloner::isSafeGitRef("release/1.2"));
    EXPECT_FALSE(GitRepositoryCloner::isSafeGitName(".."));
}

// A public-looking address rewritten to a local bare repository.
struct LocalRemote : CloneFixture {
    test::ScopedEnv env;
    std::string bare, work;

    void SetUp() override {
        const std::string config = dir.write("gitconfig", "[url \"file://" + dir.path() + "/remote/\"]\n"
                                                         "\tinsteadOf = https://github.com/\n"
                                                         "[user]\n\tname = T\n\temail = t@example.com\n"
                                                         "[init]\n\tdefaultBranch = main\n");
        // GIT_CONFIG_GLOBAL replaces the user's config with the file above and GIT_CONFIG_NOSYSTEM
        // skips the system one, so only that file shapes the runs.
        env.set("GIT_CONFIG_GLOBAL", config).set("GIT_CONFIG_NOSYSTEM", "1");
        bare = dir.file("remote/Owner/project.git");
        work = dir.file("work");
        ASSERT_EQ(run("git init -q --bare '" + bare + "' && git init -q '" + work + "'"), 0);
        commit("one");
    }
    int run(const std::string& command) { return registry.runBash(command, 60).exit; }
    void commit(const std::string& text) {
        // text reaches the shell unquoted, so it must be one plain word; each call overwrites file
        // and pushes the new commit to the bare repository's main.
        ASSERT_EQ(run("cd '" + work + "' && echo " + text + " > file && git add file && git commit -qm " + text +
                      " && git push -q '" + bare + "' HEAD:main"),
                  0);
    }
};

TEST_F(LocalRemote, ClonesThenPulls) {
    const std::string target = dir.file("repos") + "/Owner-project";
    // The padded input is trimmed, and the target folder is named <owner>-<repo> with .git
    // dropped, which gives Owner-project.
    std::string first = clone(" https://github.com/Owner/project.git ");
    EXPECT_EQ(first.rfind("ok: cloned https://github.com/Owner/project.git \xE2\x86\x92 " + target + " (commit ", 0),
              0u)
        << first;
    EXPECT_EQ(test::TempDir::read(target + "/file"), "one\n");
    // Given no sandbox, git ran as it is, and the result says so.
    EXPECT_EQ(ToolResultStatus::where(first).placement, ToolResultStatus::Placement::outside) << first;

    commit("two");
    // The same repository without .git maps to the same folder, which now holds a checkout, so the
    // call updates it to commit two; the branch argument names no branch on the remote, yet the
    // update still succeeds.
    std::string second = clone("https://github.com/Owner/project", std::nullopt, "ignored-branch");
    EXPECT_EQ(second.rfind("ok: updated https://github.com/Owner/project \xE2\x86\x92 " + target, 0), 0u) << second;
    EXPECT_EQ(test::TempDir::read(target + "/file"), "two\n");

    // dest is trimmed to mine and used in place of the derived name.
    std::string named = clone("https://github.com/Owner/project", "  mine  ", "main");
    EXPECT_EQ(named.rfind("ok: cloned", 0), 0u) << named;
    EXPECT_TRUE(fs::exists(dir.file("repos/mine/.git")));
}

TEST_F(LocalRemote, FailedCloneRemovesOnlyWhatItMade) {
    std::string result = clone("https://github.com/Owner/missing");
    // A repository the remote lacks makes git exit 128, and afterwards the folder the call created
    // is gone.
    EXPECT_EQ(result.rfind("error: git_clone_repo clone failed \xE2\x80\x94 git exited 128\n", 0), 0u) << result;
    EXPECT_FALSE(fs::exists(dir.file("repos/Owner-missing")));

    // A folder that was there before the call keeps what it holds.
    const std::string kept = dir.write("repos/Owner-project/notes.txt", "mine");
    // The existing folder holds no checkout, so the call attempts a clone, which fails, and the
    // folder keeps the file written before.
    EXPECT_EQ(clone("https://github.com/Owner/project").rfind("error: git_clone_repo clone failed", 0), 0u);
    EXPECT_EQ(test::TempDir::read(kept), "mine");
}

// The clone's result says where git ran, as a command's does: in the
// sandbox's work folder when one can be made, else outside it.
TEST_F(CloneFixture, TheResultSaysWhereGitRan) {
    // A stand-in for git that succeeds, where the sandbox can see it.
    test::TempDir shared{"/var/tmp"};
    const std::string fakeGit = shared.write("git", "#!/bin/sh\nexit 0\n");
    fs::permissions(fakeGit, fs::perms::owner_all);
    using ToolResultStatus::Placement;
    for (const bool sandboxWorks : {false, true}) {
        SCOPED_TRACE(sandboxWorks);
        // A host where the probe fails skips only the sandboxed pass.
        if (sandboxWorks && !CommandSandbox::probeBubblewrap()) continue;
        // The first callback returns the loop's flag, so the same cloner code runs once with a
        // working sandbox and once without one.
        auto sandbox = std::make_shared<CommandSandbox>(shared.file("app"), [=] { return sandboxWorks; },
                                                        [] { return false; });
        GitRepositoryCloner contained{{dir.file("repos"), fakeGit, 60, sandbox}};
        const std::string result = contained.gitCloneRepo("https://github.com/a/b", std::nullopt, std::nullopt,
                                                          registry, {});
        ASSERT_EQ(result.rfind("ok: cloned", 0), 0u) << result;
        const auto where = ToolResultStatus::where(result);
        EXPECT_EQ(where.placement, sandboxWorks ? Placement::contained : Placement::outside) << result;
        if (sandboxWorks) EXPECT_EQ(where.workFolder, sandbox->workFolder());
    }
}

// The script sleeps far past the one-second timeout. The host is written in mixed case and still
// passes the host check, so the call does reach git, and afterwards the folder a-b is gone.
TEST_F(CloneFixture, TimeOutNamesItsReason) {
    const std::string slowGit = dir.write("slow-git", "#!/bin/sh\nsleep 600\n");
    fs::permissions(slowGit, fs::perms::owner_all);
    GitRepositoryCloner slow{{dir.file("repos"), slowGit, 1}};
    std::string result = slow.gitCloneRepo("https://GitHub.com/a/b.git", std::nullopt, std::nullopt, registry, {});
    EXPECT_EQ(result.rfind("error: git_clone_repo clone failed \xE2\x80\x94 timed out after 1s (process group killed)",
                           0),
              0u)
        << result;
    EXPECT_FALSE(fs::exists(dir.file("repos/a-b")));
}

} // namespace
} // namespace vivirov
