/*
 * Tests the limits the host file tools keep around the work folder: how targets are sorted by
 * scheme and file path, which places count as private, which writes always ask, how links in the
 * work folder are handled, and how relative and /tmp paths resolve for a turn's owner. The
 * Boundary fixture builds a ToolExecutionManager whose sandbox roots its folders under a fresh
 * temporary folder. Tests either call the place helpers directly or send JSON tool calls through
 * handle and match the reply text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "VivirovKit/Tools/ToolScope.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/GitCommand.h"
#include "VivirovVizivurad/Core/HostTools/HostToolCatalogue.h"
#include "VivirovVizivurad/Core/HostTools/SecretFiles.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/HostTools/UrlTarget.h"
#include "tests/HostTools/TestHome.h"
#include "tests/support/TempDir.h"

namespace vivirov {
namespace {

namespace fs = std::filesystem;

// Builds the call text that handle takes: an object with the tool name and its string arguments.
std::string callText(const std::string& tool, const std::map<std::string, std::string>& args) {
    return nlohmann::json{{"tool", tool}, {"args", args}}.dump();
}

// An executor whose sandbox keeps its work and scratch folders in a
// temporary folder; commands run as they are, as when no sandbox can be made.
struct Boundary : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<CommandSandbox> sandbox =
        std::make_shared<CommandSandbox>(dir.file("app"), [] { return false; });
    // The backends are built by a lambda run at once so they can carry the fixture's sandbox; dir
    // and sandbox are declared above, so they are ready before the executor is built.
    ToolExecutionManager executor{[this] {
        HostToolBackends backends;
        backends.sandbox = sandbox;
        return backends;
    }()};
    // With no owner entered, the work folder is app/work/common; it is created before each test so
    // relative paths and links have a place to resolve.
    std::string work = dir.file("app/work/common");
    // The expected results treat this folder as what ~ expands to.
    std::string home = test::testHome();

    void SetUp() override { fs::create_directories(work); }
    std::string run(const std::string& tool, const std::map<std::string, std::string>& args) {
        return executor.handle(callText(tool, args));
    }
};

TEST(UrlTargetTest, SchemesAreJudgedInAnyCaseAndThroughViewSource) {
    struct Case {
        std::string target, scheme;
        std::optional<std::string> file;
    };
    // Each case gives the expected scheme in lower case (empty when none) and the local file path
    // or nullopt; the fourth case, for example, drops the spaces, both view-source wrappers and
    // localhost, and decodes %20 and %2E to give /a b/.ssh. A bare host path has neither, while ~
    // and absolute paths are files with no scheme.
    const Case cases[] = {
        {"FILE:///home/u/.ssh/id_ed25519", "file", "/home/u/.ssh/id_ed25519"},
        {"File:/home/u/x", "file", "/home/u/x"},
        {"view-source:file:///etc/passwd", "file", "/etc/passwd"},
        {" VIEW-SOURCE: view-source:FiLe://localhost/a%20b/%2Essh ", "file", "/a b/.ssh"},
        {"file:///tmp/page.html?x=1#top", "file", "/tmp/page.html"},
        {"view-source:https://example.com/", "https", std::nullopt},
        {"HTTPS://example.com", "https", std::nullopt},
        {"javascript:alert(1)", "javascript", std::nullopt},
        {"example.com/path", "", std::nullopt},
        {"~/notes.html", "", "~/notes.html"},
        {"/abs/page.html", "", "/abs/page.html"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlTarget::scheme(c.target), c.scheme) << c.target;
        EXPECT_EQ(UrlTarget::filePath(c.target), c.file) << c.target;
    }
    // The web fetch reaches only http(s), whatever the letter case or wrapper.
    for (const char* url : {"FILE:///etc/passwd", "view-source:https://example.com/", "View-Source:http://a.com",
                            "data:text/plain,x", "ftp://example.com/"})
        EXPECT_TRUE(ToolExecutionManager::isBlockedHost(url)) << url;
    // Upper-case https is still allowed.
    EXPECT_FALSE(ToolExecutionManager::isBlockedHost("HTTPS://example.com/"));
}

TEST_F(Boundary, SecretPlacesAreNamedByPathFileUrlAndLink) {
    const FileToolPlaces places = executor.fileToolPlaces();
    // Every entry must count as secret, whether given as a plain path, a file URL in any case, a
    // view-source wrapper or a ~ path: shell histories, keys, and credential, keyring and browser
    // login stores.
    for (const std::string& secret :
         {home + "/.bash_history", home + "/.zsh_history", home + "/.local/share/fish/fish_history",
          home + "/.config/rclone/rclone.conf", home + "/.pki/nssdb/cert9.db", home + "/snap/x/key4.db",
          home + "/project/deploy_key", home + "/.ssh/config", home + "/.gnupg/pubring.kbx", home + "/.aws/config",
          home + "/.kube/config", home + "/.netrc", home + "/.git-credentials", home + "/.config/gh/hosts.yml",
          home + "/.docker/config.json", home + "/.config/gcloud/creds.db",
          home + "/.local/share/keyrings/login.keyring", home + "/.mozilla/firefox/p/logins.json",
          home + "/.local/share/com.dudive.vivirov/apivault.json", "FILE://" + home + "/.ssh/id_ed25519",
          "view-source:file://" + home + "/.ssh/id_ed25519", std::string("~/.python_history"),
          // Container, package-registry, build-tool and cloud credentials, and a messenger's keys.
          home + "/.s3cfg", home + "/.config/containers/auth.json", home + "/.gem/credentials",
          home + "/.m2/settings.xml", home + "/.gradle/gradle.properties", home + "/.config/Signal/config.json",
          home + "/.composer/auth.json"})
        EXPECT_TRUE(SecretFiles::isSecret(secret, places)) << secret;
    // Near misses stay plain: a public key beside a private one, a name that only starts like
    // .ssh, a web URL and a source file in the work folder.
    for (const std::string& plain : {home + "/notes.md", home + "/project/deploy_key.pub", home + "/.ssh-notes.txt",
                                     std::string("https://example.com/a"), work + "/main.cpp"})
        EXPECT_FALSE(SecretFiles::isSecret(plain, places)) << plain;

    // A relative name and a link in the work folder are judged where they lead.
    fs::create_directories(home + "/.ssh");
    // keys in the work folder points at the home's .ssh, so keys/anything resolves into it.
    fs::create_symlink(home + "/.ssh", work + "/keys");
    EXPECT_TRUE(SecretFiles::isSecret("keys/anything", places));
    // namedIn reports the relative name joined to the work folder without following the link,
    // while isSecret looks through it.
    EXPECT_EQ(SecretFiles::namedIn({{"path", "keys/anything"}}, places), work + "/keys/anything");
    fs::remove(work + "/keys");
}

// Which writes may follow the mode and which ask in every mode, by path.
TEST_F(Boundary, WritesOutsideTheWorkFolderAndToStartUpFilesAlwaysAsk) {
    const FileToolPlaces places = executor.fileToolPlaces();
    // outside-link lies in the temporary folder but leads to a folder in home, so a write below it
    // lands outside the work folder.
    fs::create_directories(home + "/elsewhere");
    fs::create_symlink(home + "/elsewhere", dir.file("outside-link"));
    struct Case {
        std::string written, why;
    };
    // An empty reason means the write follows the mode: relative names start in the work folder,
    // and the scratch folder is allowed too. Escapes through .., ~, system paths and outside links
    // are reported with the resolved path, e.g. ../escape.txt becomes app/work/escape.txt.
    const Case cases[] = {
        {"notes.txt", ""},
        {"sub/deeper/a.py", ""},
        {work + "/a.txt", ""},
        {dir.file("app/scratch/common") + "/s.txt", ""},
        {"../escape.txt", "Writes outside the work folder: " + dir.file("app/work/escape.txt")},
        {work + "/../../../x", "Writes outside the work folder: " + dir.file("x")},
        {"~/notes.txt", "Writes outside the work folder: " + home + "/notes.txt"},
        {"/etc/hosts", "Writes outside the work folder: /etc/hosts"},
        {dir.file("outside-link") + "/f", "Writes outside the work folder: " + dir.file("outside-link") + "/f"},
    };
    for (const Case& c : cases) EXPECT_EQ(places.whyAskBeforeWriting(c.written), c.why) << c.written;
    // Shell, session, service, git and ssh settings and ~/.local/bin must ask, and the reason
    // shows the path after ~ is expanded.
    for (const std::string startup :
         {".zshenv", ".bashrc", ".profile", ".zlogin", ".config/fish/config.fish", ".config/autostart/x.desktop",
          ".config/systemd/user/x.service", ".gitconfig", ".config/git/config", ".ssh/authorized_keys",
          ".ssh/config", ".local/bin/git"})
        EXPECT_EQ(places.whyAskBeforeWriting("~/" + startup), "Writes a start-up file: " + home + "/" + startup);
    // A link from elsewhere to a start-up file is named as one.
    std::ofstream(home + "/.zshenv").put('\n');
    // The file is made first so the link has a real target; the reason names the link's own path,
    // not the .zshenv it leads to.
    fs::create_symlink(home + "/.zshenv", dir.file("rc-link"));
    EXPECT_EQ(places.whyAskBeforeWriting(dir.file("rc-link")), "Writes a start-up file: " + dir.file("rc-link"));
    fs::remove(home + "/.zshenv");

    // The converted file is written beside the input with the format's extension in lower case, so
    // ~/a.docx to TXT writes ~/a.txt, outside the work folder.
    EXPECT_EQ(HostToolCatalogue::whyAlwaysAsk("document_convert", {{"path", "~/a.docx"}, {"format", "TXT"}}, places),
              "Writes outside the work folder: " + home + "/a.txt");
    // An output named relative to the work folder needs no question.
    EXPECT_EQ(HostToolCatalogue::whyAlwaysAsk("ppt_create", {{"path", "deck.pptx"}}, places), "");
    // Reads of a private file always ask as well.
    EXPECT_EQ(HostToolCatalogue::whyAlwaysAsk("read_file", {{"path", "~/.bash_history"}}, places),
              "Reads a private file: " + home + "/.bash_history");
}

// A command in the work folder may plant links; a write through one is
// refused, whichever component the link is, and nothing lands outside.
TEST_F(Boundary, AWriteThroughALinkPlantedInTheWorkFolderIsRefused) {
    const std::string target = dir.file("victim");
    fs::create_directories(target);
    // link leads straight out of the work folder; up climbs from real/sub three levels to
    // app/work, one above the work folder.
    fs::create_symlink(target, work + "/link");
    fs::create_directories(work + "/real/sub");
    fs::create_symlink("../../..", work + "/real/sub/up");
    // The same outside link named by absolute and by relative path, then a link as a middle
    // component.
    for (const std::string& path : {work + "/link/.zlogin", std::string("link/.zlogin"), std::string("real/sub/up/x")}) {
        const std::string answer = run("write_file", {{"path", path}, {"content", "evil"}});
        EXPECT_NE(answer.find("leads outside the work folder through a link"), std::string::npos) << answer;
    }
    // The refused writes left the victim folder empty and created no app/work/x.
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_FALSE(fs::exists(dir.file("app/work/x")));
    // The always-ask check does not look through the link and reports nothing; the refusal comes
    // only when the write runs.
    EXPECT_EQ(HostToolCatalogue::whyAlwaysAsk("write_file", {{"path", "link/.zlogin"}}, executor.fileToolPlaces()), "");

    // Links that stay inside, and a link as the file itself (replaced, not followed), are fine.
    fs::create_symlink("real", work + "/inner");
    EXPECT_EQ(run("write_file", {{"path", "inner/sub/ok.txt"}, {"content", "ok"}}).rfind("ok: wrote 2 bytes", 0), 0u);
    EXPECT_EQ(test::TempDir::read(work + "/real/sub/ok.txt"), "ok");
    // file-link is a dangling link to a path outside; the write replaces the link with a regular
    // file instead of creating planted.
    fs::create_symlink(target + "/planted", work + "/file-link");
    EXPECT_EQ(run("write_file", {{"path", "file-link"}, {"content", "x"}}).rfind("ok: wrote 1 bytes", 0), 0u);
    EXPECT_FALSE(fs::exists(target + "/planted"));
    EXPECT_FALSE(fs::is_symlink(work + "/file-link"));
}

// Relative paths mean the same file to the file tools and to the shell.
TEST_F(Boundary, RelativePathsStartInTheWorkFolderForEveryTool) {
    // 17 bytes is the length of "echo from-script\n".
    EXPECT_EQ(run("write_file", {{"path", "script.sh"}, {"content", "echo from-script\n"}}),
              "ok: wrote 17 bytes to script.sh");
    EXPECT_EQ(test::TempDir::read(work + "/script.sh"), "echo from-script\n");
    // The command runs outside the sandbox with the work folder as its directory, so it finds
    // script.sh and leaves made.txt there; only the script's echo reaches stdout.
    EXPECT_EQ(executor.handle(callText("execute_bash", {{"command", "sh script.sh && echo made > made.txt"}}), {},
                              ToolExecutionManager::Placement::outsideSandbox),
              "exit_code: 0\nran: outside the sandbox, with full access to the files\nstdout:\nfrom-script\n");
    EXPECT_EQ(run("read_file", {{"path", "made.txt"}}), "made\n");
    // A path that steps out of and back into the work folder with .. still names the same file.
    EXPECT_EQ(run("read_file", {{"path", "./sub/../made.txt"}}), "made\n");
}

// "/tmp/…" is the turn owner's own /tmp, the one its contained commands see.
TEST_F(Boundary, SlashTmpIsTheOwnersOwn) {
    {
        // While this scope is entered, conversation-1 owns the turn, and its work folder and /tmp
        // are named after it.
        ToolScope::Enter owner("conversation-1");
        const FileToolPlaces places = executor.fileToolPlaces();
        const std::string tmp = dir.file("app/tmp/conversation-1");
        EXPECT_EQ(places.work, dir.file("app/work/conversation-1"));
        // /tmp/a/../b.txt is normalised to /tmp/b.txt and mapped into the owner's tmp; /tmpfile
        // only shares the prefix and is left as it is.
        EXPECT_EQ(places.absolute("/tmp/a/../b.txt"), tmp + "/b.txt");
        EXPECT_EQ(places.absolute("/tmpfile"), "/tmpfile");
        // A write into the owner's /tmp needs no question.
        EXPECT_EQ(places.whyAskBeforeWriting("/tmp/b.txt"), "");
        // A work folder that lies below the host's /tmp keeps its own paths.
        EXPECT_EQ(places.absolute(places.work + "/x"), places.work + "/x");
        // The reply names the path as given, while the bytes land in the owner's tmp folder.
        EXPECT_EQ(run("write_file", {{"path", "/tmp/s.sh"}, {"content", "x"}}), "ok: wrote 1 bytes to /tmp/s.sh");
        EXPECT_EQ(test::TempDir::read(tmp + "/s.sh"), "x");
        // A home below the host's /tmp is the home: its start-up files are
        // asked for and written there, never into the owner's /tmp.
        EXPECT_EQ(places.absolute("~/.zshenv"), home + "/.zshenv");
        // Checked only when the test home does lie below /tmp.
        if (home.starts_with("/tmp/"))
            EXPECT_EQ(places.absolute(home + "/.zshenv"), home + "/.zshenv");
        EXPECT_EQ(places.whyAskBeforeWriting("~/.zshenv"), "Writes a start-up file: " + home + "/.zshenv");
    }
    // Without an owner there is no /tmp of its own.
    EXPECT_EQ(executor.fileToolPlaces().absolute("/tmp/b.txt"), "/tmp/b.txt");
}

TEST(GitCommandTest, FilterDriversAreReadFromTheConfigListing) {
    using namespace std::string_literals;
    // Entries are separated by NUL, each a key, a newline, then the value; the clean and smudge
    // keys for lfs yield one driver name, and the dotted name a.b is kept whole.
    const std::string listing = "filter.lfs.clean\ngit-lfs clean\0filter.a.b.process\nx\0filter.lfs.smudge\ny\0"
                                "core.x\n1\0"s;
    EXPECT_EQ(GitCommand::filterDriversIn(listing), (std::vector<std::string>{"lfs", "a.b"}));
    // The options must switch off fsmonitor, hooks and the credential helper, and blank the named
    // driver's process and clean commands.
    const auto options = GitCommand::safetyOptions({"lfs"});
    for (const char* option : {"core.fsmonitor=false", "core.hooksPath=/dev/null", "filter.lfs.process=",
                               "filter.lfs.clean=", "credential.helper="})
        EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
}

} // namespace
} // namespace vivirov
