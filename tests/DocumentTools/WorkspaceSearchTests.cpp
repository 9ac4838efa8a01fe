// Finding files by name and lines by content, and listing trees, with the
// real find, ripgrep and grep (fakes only where argument vectors are checked),
// and the desktop's file index: a stand-in tracker3, and the real indexer over
// a private session bus where it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <unistd.h>

#include "VivirovKit/Tools/Documents/DesktopFileIndex.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "tests/DocumentTools/DocumentFixture.h"
#include "tests/support/TiedToTest.h"

namespace vivirov {
namespace {

class Workspace : public test::DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        work.write("tree/notes.md", "alpha line\nbeta line\n");
        work.write("tree/Notes.TXT", "Alpha upper\n");
        work.write("tree/sub/report.txt", "gamma\nalpha again\n");
        work.write("tree/sub/deep/x.log", "nothing here\n");
        root = work.file("tree");
    }

    // "found N:" and its lines, sorted, since find lists in directory order.
    static std::pair<std::string, std::vector<std::string>> split(const std::string& answer) {
        auto nl = answer.find('\n');
        std::vector<std::string> rest;
        std::string body = nl == std::string::npos ? "" : answer.substr(nl + 1);
        for (size_t s = 0; s <= body.size() && !body.empty();) {
            size_t e = body.find('\n', s);
            if (e == std::string::npos) e = body.size();
            rest.push_back(body.substr(s, e - s));
            s = e + 1;
        }
        std::sort(rest.begin(), rest.end());
        return {answer.substr(0, nl), rest};
    }

    // Runs the test body with the current directory set to `dir`.
    template <class F>
    void inDirectory(const std::string& dir, F body) {
        char saved[4096];
        ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        body();
        ASSERT_EQ(::chdir(saved), 0);
    }

    // The indexer's settings as gsettings prints them: these recursive
    // folders (and these ignored names), nothing else.
    void indexSettings(const std::string& recursive, const std::string& ignored = "@as []") {
        settings.emplace("gsettings",
                         fakeProgram("gsettings", "case \"$3\" in index-recursive-directories) echo \"" + recursive +
                                                      "\";; ignored-directories) echo \"" + ignored +
                                                      "\";; *) echo '@as []';; esac"));
    }

    std::string root;
    std::optional<ProgramPaths::ScopedOverride> settings;
};

TEST_F(Workspace, ScanFindsFilesByNameIgnoringCase) {
    auto [header, lines] = split(DocumentTools::workspaceScan(root, "  notes ", 40));
    EXPECT_EQ(header, "found 2:");
    EXPECT_EQ(lines, (std::vector<std::string>{root + "/Notes.TXT", root + "/notes.md"}));
}

TEST_F(Workspace, ScanWithABlankQueryListsEveryFileUpToTheLimit) {
    auto [all, allLines] = split(DocumentTools::workspaceScan(root, " ", 40));
    EXPECT_EQ(all, "found 4:");
    EXPECT_EQ(allLines.size(), 4u);
    EXPECT_EQ(split(DocumentTools::workspaceScan(root, "", 3)).first, "found 3:");
    EXPECT_EQ(DocumentTools::workspaceScan(root, "zzz", 40), "found 0:\n");
}

TEST_F(Workspace, ScanAsksTheDesktopIndexFirstAndCapsItsAnswer) {
    std::string log = work.file("argv.log");
    std::string uris = "Results:\n";
    for (int i = 0; i < 95; ++i) uris += "  file://" + root + "/hit%20" + std::to_string(i) + "%C3%A9.txt\n";
    std::string listing = work.write("listing.txt", uris);
    ProgramPaths::ScopedOverride index(
        "tracker3", fakeProgram("tracker3", "printf '%s\\n' \"$@\" > " + log + "; cat " + listing));
    indexSettings("['" + root + "']");
    std::string answer = DocumentTools::workspaceScan(root + "/", " notes ", 40);
    std::string expected = "found 40 (capped 40):";
    for (int i = 0; i < 40; ++i) expected += "\n" + root + "/hit " + std::to_string(i) + "é.txt";
    EXPECT_EQ(answer, expected);
    // The search is the file index's, under the root, for names holding the query.
    std::string argv = test::TempDir::read(log);
    EXPECT_EQ(argv.rfind("sparql\n--dbus-service\norg.freedesktop.Tracker3.Miner.Files\n-q\n", 0), 0u) << argv;
    EXPECT_NE(argv.find("STRSTARTS(?url, \"file://" + root + "/\")"), std::string::npos) << argv;
    EXPECT_NE(argv.find("CONTAINS(LCASE(?name), LCASE(\"notes\"))"), std::string::npos) << argv;
    EXPECT_NE(argv.find("LIMIT 40"), std::string::npos) << argv;
}

TEST_F(Workspace, AFailedOrEmptyIndexSearchBecomesTheNameSearch) {
    indexSettings("['" + root + "']");
    for (const char* body : {"echo 'Results:'; echo '  None'", "echo 'no such service' >&2; exit 1",
                             "echo '  file:///elsewhere/x'; exit 3", "kill -9 $$"}) {
        ProgramPaths::ScopedOverride index("tracker3", fakeProgram("tracker3", body));
        auto [header, lines] = split(DocumentTools::workspaceScan(root, "notes", 40));
        EXPECT_EQ(header, "found 2:") << body;
        EXPECT_EQ(lines, (std::vector<std::string>{root + "/Notes.TXT", root + "/notes.md"})) << body;
    }
    // A query cannot step out of its string in the index's query language.
    std::string log = work.file("query.log");
    ProgramPaths::ScopedOverride index("tracker3", fakeProgram("tracker3", "printf '%s' \"$5\" > " + log));
    DocumentTools::workspaceScan(root, "a\") || true || (\"\\", 40);
    EXPECT_NE(test::TempDir::read(log).find("LCASE(\"a\\\") || true || (\\\"\\\\\")"), std::string::npos)
        << test::TempDir::read(log);
}

// The real indexer, run once over the tree under a private session bus with
// its own settings and database; the scan then asks it over that bus.
TEST_F(Workspace, ScanFindsFilesThroughARealDesktopIndex) {
    const std::string miner = "/usr/libexec/tracker-miner-fs-3";
    if (!isExecutableFile("/usr/bin/tracker3") || !isExecutableFile(miner) || !isExecutableFile("/usr/bin/dbus-daemon"))
        GTEST_SKIP() << "the desktop file index (tracker3, tracker-miner-fs) is not installed";
    work.write("tree/my notes.txt", "spaced\n");
    const std::string home = work.path() + "/home";
    test::EnvVar cache("XDG_CACHE_HOME", home + "/.cache"), config("XDG_CONFIG_HOME", home + "/.config"),
        data("XDG_DATA_HOME", home + "/.local/share"), settings("GSETTINGS_BACKEND", "keyfile");
    work.write("home/.config/glib-2.0/settings/keyfile",
               "[org/freedesktop/tracker/miner/files]\nindex-recursive-directories=['" + root +
                   "']\nindex-single-directories=@as []\nindex-applications=false\ninitial-sleep=0\n");

    ProcessRequest bus;
    bus.program = "/usr/bin/dbus-daemon";
    bus.arguments = {"--session", "--fork", "--print-address=1", "--print-pid=1"};
    bus.killGroupOnExit = false;
    ProcessRunResult started = ProcessRunner::run(bus);
    ASSERT_TRUE(started.succeeded()) << started.stderrData;
    const auto printed = started.stdoutData;
    const std::string address = printed.substr(0, printed.find('\n'));
    const pid_t busPid = static_cast<pid_t>(std::stol(printed.substr(printed.find('\n') + 1)));
    struct StopBus {
        pid_t pid;
        ~StopBus() { ::kill(pid, SIGTERM); } // the indexer it started leaves with it
    } stopBus{busPid};
    test::EnvVar busAddress("DBUS_SESSION_BUS_ADDRESS", address);

    // Runs until everything configured is indexed, then exits.
    ProcessRequest index;
    index.program = miner;
    index.arguments = {"--no-daemon", "--initial-sleep=0"};
    index.timeLimit = std::chrono::seconds(180);
    const ProcessRunResult indexed = ProcessRunner::run(test::tiedToTest(index));
    ASSERT_FALSE(indexed.timedOut) << "the indexer did not finish within 180 s";
    ASSERT_TRUE(indexed.succeeded()) << indexed.stderrData;

    ProgramPaths::ScopedOverride realIndex("tracker3", "/usr/bin/tracker3");
    ProgramPaths::ScopedOverride realSettings("gsettings", "/usr/bin/gsettings");
    // In the index's order (its collation sets case aside).
    EXPECT_EQ(DocumentTools::workspaceScan(root, "NOTES", 40),
              "found 3 (capped 40):\n" + root + "/my notes.txt\n" + root + "/notes.md\n" + root + "/Notes.TXT");
    // Files only, not the folders the index also holds.
    EXPECT_EQ(DocumentTools::workspaceScan(root, "", 40),
              "found 5 (capped 40):\n" + root + "/my notes.txt\n" + root + "/notes.md\n" + root + "/Notes.TXT\n" +
                  root + "/sub/deep/x.log\n" + root + "/sub/report.txt");
    EXPECT_EQ(DocumentTools::workspaceScan(root, "", 2),
              "found 2 (capped 2):\n" + root + "/my notes.txt\n" + root + "/notes.md");
    // Nothing indexed matches: the name search answers.
    EXPECT_EQ(DocumentTools::workspaceScan(root, "zzz", 40), "found 0:\n");
}

// An index that lists only part of the folder never answers for it: the
// name search does, and finds what the index left out.
TEST_F(Workspace, TheIndexAnswersOnlyForAFolderItCrawlsWhole) {
    std::string log = work.file("asked.log");
    const std::string partial = "Results:\n  file://" + root + "/notes.md\n";
    ProgramPaths::ScopedOverride index(
        "tracker3", fakeProgram("tracker3", "echo asked >> " + log + "; printf '" + partial + "'"));
    const std::string home = work.path() + "/home";
    work.write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_MUSIC_DIR=\"$HOME/\"\n");
    struct Case {
        std::string recursive, ignored, folder;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"['" + root + "']", "@as []", root, true},
        {"['" + work.path() + "']", "@as []", root, true},
        {"['" + root + "/sub']", "@as []", root, false},      // only a part below it
        {"@as []", "@as []", root, false},                    // home one level deep is a single folder
        {"['" + root + "x']", "@as []", root, false},         // a sibling that shares the prefix
        {"['" + work.path() + "']", "['tree']", root, false}, // on the way down, ignored
        {"['$HOME']", "@as []", home + "/.hidden", false},    // hidden
        {"['$HOME']", "@as []", home + "/projects", true},
        {"['&DOCUMENTS', '&MUSIC']", "@as []", home + "/Documents/a", true},
        {"['&MUSIC']", "@as []", home, false},                // a user folder set to home is none
    };
    for (const Case& c : cases) {
        indexSettings(c.recursive, c.ignored);
        EXPECT_EQ(DesktopFileIndex::coversWhole(c.folder), c.covered) << c.recursive << " " << c.ignored << " " << c.folder;
    }
    indexSettings("['" + root + "/sub']");
    auto [header, lines] = split(DocumentTools::workspaceScan(root, "", 40));
    EXPECT_EQ(header, "found 4:");
    EXPECT_FALSE(std::filesystem::exists(log)) << "the index was asked about a folder it covers in part";
    ProgramPaths::ScopedOverride noSettings("gsettings", work.file("bin/no-gsettings"));
    EXPECT_EQ(split(DocumentTools::workspaceScan(root, "", 40)).first, "found 4:");
    EXPECT_FALSE(std::filesystem::exists(log));
}

// Names are shown escaped: a line feed or an escape sequence in a file or
// folder name can neither forge a line of the answer nor reach a terminal raw.
TEST_F(Workspace, NamesWithLineFeedsAndEscapesCannotForgeLines) {
    // A folder named "x<LF>" holding home/me/keys: listed raw, its second
    // line would read as the path /home/me/keys.
    work.write("tree/x\n/home/me/keys/inner.txt", "alpha forged\n");
    work.write("tree/bell\x1b[2Jname\x07.txt", "alpha bell\n");
    const std::string shownDir = root + "/x\\n";
    const std::string shownBell = root + "/bell\\e[2Jname\\x07.txt";
    const std::string shownInner = shownDir + "/home/me/keys/inner.txt";
    auto noForgedLine = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            EXPECT_TRUE(line == root || line.rfind(root + "/", 0) == 0) << line;
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        }
    };

    auto [header, lines] = split(DocumentTools::workspaceScan(root, "", 40));
    EXPECT_EQ(header, "found 6:");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), shownInner), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), shownBell), 1);
    noForgedLine(lines);

    auto [top, tree] = split("x\n" + DocumentTools::fileTree(root, 2));
    EXPECT_EQ(tree.size(), 9u);
    EXPECT_EQ(std::count(tree.begin(), tree.end(), shownDir + "/home"), 1);
    noForgedLine(tree);

    for (const char* program : {"rg", "grep"}) {
        std::optional<ProgramPaths::ScopedOverride> noRg;
        if (std::string(program) == "grep") noRg.emplace("rg", work.file("bin/rg"));
        auto [first, matches] = split("x\n" + DocumentTools::workspaceSearch(root, "alpha [fb]", 30));
        EXPECT_EQ(matches, (std::vector<std::string>{shownBell + ":1:alpha bell", shownInner + ":1:alpha forged"}))
            << program;
    }

    // The index's answer is escaped the same way.
    indexSettings("['" + root + "']");
    ProgramPaths::ScopedOverride index(
        "tracker3", fakeProgram("tracker3", "echo 'Results:'; echo '  file://" + root + "/x%0A/home/me/keys/inner.txt'"));
    EXPECT_EQ(DocumentTools::workspaceScan(root, "", 40), "found 1 (capped 40):\n" + shownInner);
}

TEST_F(Workspace, ScanOfAMissingRootRunsNothing) {
    ProgramPaths::ScopedOverride find("find", fakeProgram("find", "touch " + work.file("ran")));
    EXPECT_EQ(DocumentTools::workspaceScan("~/nowhere", "x", 40), "error: root not found: " + work.path() + "/home/nowhere");
    EXPECT_FALSE(std::filesystem::exists(work.file("ran")));
}

TEST_F(Workspace, SearchFindsMatchingLinesWithRipgrep) {
    // Smart case: an all-lower-case pattern ignores case.
    auto [first, rest] = split("x\n" + DocumentTools::workspaceSearch(root, "alpha", 30));
    EXPECT_EQ(rest, (std::vector<std::string>{root + "/Notes.TXT:1:Alpha upper", root + "/notes.md:1:alpha line",
                                              root + "/sub/report.txt:2:alpha again"}));
}

// A name that is not UTF-8 is listed with its bytes escaped, and that form
// names the file again for the tools that take paths.
TEST_F(Workspace, ANameThatIsNotUTF8IsListedInAFormThatNamesItBack) {
    // A Latin-1 file name holding Latin-1 text, in a folder with a backslash.
    work.write("tree/old\\dir/legacy\xe9.txt", "alpha caf\xe9\n");
    const std::string shown = root + "/old\\\\dir/legacy\\xE9.txt";
    EXPECT_EQ(DocumentTools::workspaceSearch(root, "alpha caf", 30), shown + ":1:alpha caf\uFFFD");
    EXPECT_EQ(DocumentTools::workspaceScan(root, "legacy", 40), "found 1:\n" + shown);
    EXPECT_EQ(DocumentTools::extract(shown, 100), "alpha caf\u00e9\n");
    EXPECT_EQ(DocumentTools::expand(shown), root + "/old\\dir/legacy\xe9.txt");
    // A new file beside it may be named the same way; a name that exists as
    // written is never read as escaped.
    EXPECT_EQ(DocumentTools::expand(root + "/old\\\\dir/new.txt"), root + "/old\\dir/new.txt");
    work.write("tree/as\\x41written.txt", "x");
    EXPECT_EQ(DocumentTools::expand(root + "/as\\x41written.txt"), root + "/as\\x41written.txt");
}

// The matched text is the file's own: backslashes and tabs come back as
// they are; only what could forge a line is made visible. Names escape
// invisible characters that would make two names look alike.
TEST_F(Workspace, MatchedLinesKeepTheirTextAndNamesShowInvisibleCharacters) {
    work.write("marks/code.c", "\tprintf(\"alpha\\n\\t\");\r\n");
    work.write("marks/over\u202Eride.txt", "alpha \u2028 forged\x1b[2J\n");
    work.write("marks/in\u200Bvis\u200Fible\uFEFF.txt", "alpha unseen\n");
    const std::string marks = work.file("marks");
    for (const char* program : {"rg", "grep"}) {
        std::optional<ProgramPaths::ScopedOverride> noRg;
        if (std::string(program) == "grep") noRg.emplace("rg", work.file("bin/rg"));
        auto [first, matches] = split("x\n" + DocumentTools::workspaceSearch(marks, "alpha", 30));
        EXPECT_EQ(matches, (std::vector<std::string>{
                               marks + "/code.c:1:\tprintf(\"alpha\\n\\t\");\\r",
                               marks + "/in\\u{200B}vis\\u{200F}ible\\u{FEFF}.txt:1:alpha unseen",
                               marks + "/over\\u{202E}ride.txt:1:alpha \\u{2028} forged\\e[2J"}))
            << program;
    }
    // One file searched alone prints no names; its lines are kept the same way.
    EXPECT_EQ(DocumentTools::workspaceSearch(marks + "/code.c", "alpha", 30), "1:\tprintf(\"alpha\\n\\t\");\\r");
}

TEST_F(Workspace, SearchUsesGrepWhenRipgrepIsMissing) {
    ProgramPaths::ScopedOverride noRg("rg", work.file("bin/rg"));
    auto [first, rest] = split("x\n" + DocumentTools::workspaceSearch(root, "alpha", 30));
    EXPECT_EQ(rest, (std::vector<std::string>{root + "/notes.md:1:alpha line", root + "/sub/report.txt:2:alpha again"}));
}

TEST_F(Workspace, SearchAnswersForBlankAndUnmatchedPatterns) {
    EXPECT_EQ(DocumentTools::workspaceSearch(root, " \n ", 30), "error: empty pattern");
    EXPECT_EQ(DocumentTools::workspaceSearch(root, " nomatch ", 30), "no matches for nomatch under " + root);
}

TEST_F(Workspace, SearchKeepsAtMostLimitLines) {
    std::string many;
    for (int i = 0; i < 50; ++i) many += "hit " + std::to_string(i) + "\n";
    work.write("big/a.txt", many);
    work.write("big/b.txt", many);
    for (const char* program : {"rg", "grep"}) {
        std::optional<ProgramPaths::ScopedOverride> noRg;
        if (std::string(program) == "grep") noRg.emplace("rg", work.file("bin/rg"));
        std::string answer = DocumentTools::workspaceSearch(work.file("big"), "hit", 10);
        EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 9) << program << "\n" << answer;
    }
}

TEST_F(Workspace, PassesTheSearchProgramsTheirArguments) {
    std::string log = work.file("argv.log");
    std::string recorder = "printf '%s\\n' \"$@\" >> " + log;
    {
        ProgramPaths::ScopedOverride rg("rg", fakeProgram("rg", recorder));
        DocumentTools::workspaceSearch("-root", "pat", 7);
        EXPECT_EQ(test::TempDir::read(log), "-n\n--null\n--max-count\n7\n-S\n-e\npat\n--\n./-root\n");
    }
    std::filesystem::remove(log);
    {
        ProgramPaths::ScopedOverride rg("rg", work.file("bin/missing-rg"));
        ProgramPaths::ScopedOverride grep("grep", fakeProgram("grep", recorder));
        DocumentTools::workspaceSearch("/r", "pat", 7);
        EXPECT_EQ(test::TempDir::read(log), "-R\n-n\n-Z\n-m\n7\n-e\npat\n--\n/r\n");
    }
}

TEST_F(Workspace, AnOptionShapedPatternIsSearchedForNotObeyed) {
    // ripgrep's --pre runs a program on every file it searches.
    std::string marker = work.file("pwned");
    std::string evil = fakeProgram("evil", "touch " + marker + "; cat \"$1\"");
    work.write("tree/flags.txt", "--pre=" + evil + "\n");
    std::string answer = DocumentTools::workspaceSearch(root, "--pre=" + evil, 30);
    EXPECT_FALSE(std::filesystem::exists(marker)) << answer;
    EXPECT_EQ(answer, root + "/flags.txt:1:--pre=" + evil);

    ProgramPaths::ScopedOverride noRg("rg", work.file("bin/rg"));
    EXPECT_EQ(DocumentTools::workspaceSearch(root, "--pre=" + evil, 30), root + "/flags.txt:1:--pre=" + evil);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Workspace, AnOptionShapedRootIsAPathNotAFindAction) {
    // GNU find reads a leading "-delete" as an action on the current folder.
    inDirectory(root, [&] {
        EXPECT_EQ(DocumentTools::fileTree("-delete", 2), "");
        EXPECT_EQ(DocumentTools::workspaceScan("-delete", "", 40), "error: root not found: -delete");
        EXPECT_EQ(DocumentTools::workspaceSearch("-delete", "alpha", 30), "no matches for alpha under -delete");
        std::filesystem::create_directories("-delete");
        work.write("tree/-delete/inside.txt", "alpha inside\n");
        EXPECT_EQ(DocumentTools::fileTree("-delete", 1), "./-delete\n./-delete/inside.txt");
        EXPECT_EQ(DocumentTools::workspaceScan("-delete", "", 40), "found 1:\n./-delete/inside.txt");
    });
    EXPECT_TRUE(std::filesystem::exists(root + "/notes.md"));
    EXPECT_TRUE(std::filesystem::exists(root + "/sub/deep/x.log"));
}

TEST_F(Workspace, TreeDepthIsClampedAndOutputCappedAt200Lines) {
    std::string log = work.file("argv.log");
    {
        ProgramPaths::ScopedOverride find("find", fakeProgram("find", "printf '%s ' \"$@\" >> " + log + "; echo >> " + log));
        DocumentTools::fileTree("/r", 0);
        DocumentTools::fileTree("/r", 9);
        DocumentTools::fileTree("/r", 3);
        EXPECT_EQ(test::TempDir::read(log), "/r -maxdepth 1 -printf %p\\0\\n \n/r -maxdepth 4 -printf %p\\0\\n \n"
                                            "/r -maxdepth 3 -printf %p\\0\\n \n");
    }
    for (int i = 0; i < 249; ++i) work.write("wide/f" + std::to_string(i), "");
    std::string tree = DocumentTools::fileTree(work.file("wide"), 1);
    EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 199);

    std::string shallow = DocumentTools::fileTree(root, 1);
    EXPECT_EQ(shallow.find("report.txt"), std::string::npos);
    EXPECT_NE(shallow.find(root + "/sub"), std::string::npos);
}

} // namespace
} // namespace vivirov
