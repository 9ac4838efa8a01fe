/*
 * Tests how WorkFolders maps each owner id to work, scratch and tmp folders under the app folder,
 * how an open workspace replaces the work folder, and how sandbox paths map to host paths. It also
 * covers cleanup of tmp folders, the per-thread nesting of ToolScope, and how SecretPlaces
 * recognises and lists secret paths. Each test builds its own TempDir and sets HOME or
 * XDG_DATA_HOME with ScopedEnv, so real user folders are never involved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "VivirovKit/Tools/ToolScope.h"
#include "VivirovVizivurad/Core/HostTools/SecretPlaces.h"
#include "VivirovVizivurad/Core/HostTools/WorkFolders.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;

TEST(WorkFolders, EachOwnerHasItsOwnWorkFolderAndTmpUnlessACodeFolderIsOpen) {
    TempDir root;
    ScopedEnv env("HOME", root.path() + "/home");
    fs::create_directories(root.path() + "/home/project");
    WorkFolders folders(root.path() + "/app");
    const std::string app = root.path() + "/app";

    EXPECT_EQ(folders.workFolder("c1"), app + "/work/c1");
    EXPECT_EQ(folders.workFolder("job-9"), app + "/work/job-9");
    // An empty owner id maps to a shared "common" folder rather than to the work root.
    EXPECT_EQ(folders.workFolder(""), app + "/work/common") << "never the folder of every owner's";
    EXPECT_EQ(folders.scratchFolder("c1"), app + "/scratch/c1");
    EXPECT_EQ(folders.scratchFolder(""), app + "/scratch/common");
    // Each '.' and '/' in the id becomes '_', so "../../home" turns into six underscores followed
    // by "home" and stays inside the app folder.
    EXPECT_EQ(folders.workFolder("../../home"), app + "/work/______home") << "an id never leaves the app's folder";
    EXPECT_EQ(folders.tmpFolder("c1"), app + "/tmp/c1");
    // An empty owner id has no tmp folder at all.
    EXPECT_EQ(folders.tmpFolder(""), std::nullopt);

    folders.setWorkspace(root.path() + "/home/project");
    // An open workspace replaces the work folder for every owner, but tmp stays per owner.
    EXPECT_EQ(folders.workFolder("c1"), root.path() + "/home/project");
    EXPECT_EQ(folders.tmpFolder("c1"), app + "/tmp/c1") << "/tmp stays the conversation's own";
}

TEST(WorkFolders, AFolderThatIsOrHoldsTheHomeIsRefusedByItsRealPath) {
    TempDir root;
    const std::string home = root.path() + "/home";
    ScopedEnv env("HOME", home);
    fs::create_directories(home + "/project");
    fs::create_directories(root.path() + "/elsewhere");
    fs::create_directory_symlink(home, root.path() + "/elsewhere/link-to-home");
    fs::create_directory_symlink(root.path(), root.path() + "/elsewhere/link-to-root");
    fs::create_directory_symlink(home + "/project", root.path() + "/elsewhere/link-to-project");
    WorkFolders folders(root.path() + "/app");
    const std::string own = root.path() + "/app/work/c";
    const struct {
        std::string workspace;
        std::string work;
    } cases[] = {
        {home, own},
        {home + "/", own},
        {home + "/project/..", own},
        {root.path(), own},
        {"/", own},
        {root.path() + "/elsewhere/link-to-home", own},
        {root.path() + "/elsewhere/link-to-root", own},
        {root.path() + "/elsewhere/link-to-project", home + "/project"},
        {"relative", own},
    };
    for (const auto& c : cases) {
        folders.setWorkspace(c.workspace);
        EXPECT_EQ(folders.workFolder("c"), c.work) << c.workspace;
    }
}

TEST(WorkFolders, SandboxPathsMapToTheOwnersHostFolders) {
    TempDir root;
    ScopedEnv env("HOME", root.path() + "/home");
    WorkFolders folders(root.path() + "/app");
    const std::string app = root.path() + "/app";
    const struct {
        std::string path, owner, host;
    } cases[] = {
        {"/tmp/x.py", "c1", app + "/tmp/c1/x.py"},
        {"/tmp", "c1", app + "/tmp/c1"},
        {"/tmp/../etc/passwd", "c1", "/etc/passwd"},
        {"/tmpfile", "c1", "/tmpfile"},
        {"/tmp/x.py", "", "/tmp/x.py"},
        {"notes/a.md", "c1", app + "/work/c1/notes/a.md"},
        {"~/a.md", "c1", "~/a.md"},
        {"/etc/hosts", "c1", "/etc/hosts"},
    };
    for (const auto& c : cases) EXPECT_EQ(folders.hostPath(c.path, c.owner), c.host) << c.path;
}

TEST(WorkFolders, AForgottenOrStaleTmpGoesAndAFreshOneStays) {
    TempDir root;
    WorkFolders folders(root.path());
    root.write("tmp/old/a", "a");
    root.write("tmp/fresh/deep/b", "b");
    root.write("tmp/gone/c", "c");
    root.write("work/gone/result.txt", "kept");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    // Directory times are backdated after the files are written, because writing a file updates
    // the times of its parent folder. The file b keeps its fresh time.
    for (const char* p : {"tmp/old", "tmp/old/a", "tmp/fresh", "tmp/fresh/deep"}) fs::last_write_time(root.file(p), past);

    // Forgetting an owner removes only its tmp folder and keeps its work folder.
    folders.forget("gone");
    EXPECT_FALSE(fs::exists(root.file("tmp/gone")));
    EXPECT_TRUE(fs::exists(root.file("work/gone/result.txt"))) << "the work folder may hold the user's results";

    // sweep removes a tmp folder only when nothing inside it, at any depth, was changed recently.
    folders.sweep();
    EXPECT_FALSE(fs::exists(root.file("tmp/old")));
    EXPECT_TRUE(fs::exists(root.file("tmp/fresh/deep/b"))) << "a recent change deep inside keeps the folder";
}

TEST(ToolScope, TheScopeIsPerThreadAndNests) {
    EXPECT_EQ(ToolScope::current(), "");
    {
        ToolScope::Enter a("a");
        {
            ToolScope::Enter b("b");
            EXPECT_EQ(ToolScope::current(), "b");
            std::string other = "unset";
            // A new thread sees the empty scope, so the scope is kept per thread.
            std::thread([&] { other = ToolScope::current(); }).join();
            EXPECT_EQ(other, "");
        }
        // Leaving the inner scope restores the outer one.
        EXPECT_EQ(ToolScope::current(), "a");
    }
    EXPECT_EQ(ToolScope::current(), "");
}

TEST(SecretPlaces, KeysCredentialsProfilesAndHistoriesAreSecretAsRealPaths) {
    TempDir root;
    const std::string home = root.path() + "/home";
    ScopedEnv env("XDG_DATA_HOME", root.path() + "/data");
    const struct {
        std::string path;
        bool secret;
    } cases[] = {
        {home + "/.ssh", true},
        {home + "/.ssh/config", true},
        {home + "/.gnupg/S.gpg-agent", true},
        {home + "/.local/share/keyrings/login.keyring", true},
        {home + "/.config/google-chrome-beta/Default/Cookies", true},
        {home + "/.config/BraveSoftware/Brave-Browser/Default/Login Data", true},
        {home + "/.mozilla/firefox/x.default/key4.db", true},
        {home + "/.zsh_history", true},
        {home + "/.local/share/fish/fish_history", true},
        {home + "/.aws/credentials", true},
        {home + "/.config/gcloud/application_default_credentials.json", true},
        {home + "/.kube/config", true},
        {home + "/.docker/config.json", true},
        {home + "/.config/gh/hosts.yml", true},
        {home + "/.config/rclone/rclone.conf", true},
        {home + "/.pki/nssdb/cert9.db", true},
        {home + "/projects/site/deploy_key", true},
        {root.path() + "/data/com.dudive.vivirov/apivault.json", true},
        {home + "/.sshrc", false},
        {home + "/.config/editor/settings.json", false},
        {home + "/Documents/history.md", false},
        {home + "/project/src/main.c", false},
        {home, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SecretPlaces::isSecretPath(c.path, home), c.secret) << c.path;
}

TEST(SecretPlaces, ExistingPlacesAreExpandedAndResolved) {
    TempDir root;
    const std::string home = root.path() + "/home";
    ScopedEnv env("XDG_DATA_HOME", root.path() + "/data");
    root.write("home/.ssh/id_ed25519", "k");
    root.write("home/.bash_history", "h");
    root.write("home/.python_history", "h");
    root.write("home/.config/chromium/Default/Cookies", "c");
    root.write("keys/gnupg/pubring.kbx", "k");
    // The .gnupg entry is a symlink, so existing must report its resolved target.
    fs::create_directory_symlink(root.path() + "/keys/gnupg", home + "/.gnupg");
    root.write("home/Documents/a.txt", "a");

    // EXPECT_EQ on a vector requires this exact order, which here is sorted by path. Only places
    // that exist are listed: a browser profile is reported as its folder rather than as the
    // Cookies file inside it, and Documents is left out.
    const std::vector<std::string> want = {home + "/.bash_history", home + "/.config/chromium",
                                           home + "/.python_history", home + "/.ssh",
                                           root.path() + "/keys/gnupg"};
    EXPECT_EQ(SecretPlaces::existing(home), want);
}

} // namespace
} // namespace vivirov::test
