/*
 * Tests the workspace model's editor and persisted state, without git. It covers the size and text
 * limits for opening files, atomic saves that keep permissions and keep edits when a save fails,
 * and dirtiness under canonically equivalent text. It also covers the three-answer unsaved-changes
 * question, capped recent lists, decoding of stored settings, one-time activation, and what
 * opening or closing a folder resets. Other tests check signals on equal assignments, file names
 * that are not UTF-8, and reads on a background queue whose late results are dropped. The
 * ReadOnlyFile helper makes write failures reproducible, and tests skip when the file system
 * cannot deny the write.
 */
#include <QTimer>

#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "VivirovVizivurad/Core/Code/CodeLayoutState.h"
#include "tests/CodeWorkspace/CodeWorkspaceFixture.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;
using ModelTest = CodeWorkspaceFixture;

// Each emoji adds 4 UTF-8 bytes and 2 UTF-16 units, so byte counts and editor length can be aimed
// separately.
std::string emoji(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "\xF0\x9F\x98\x80"; // U+1F600: 4 bytes, 2 UTF-16 units, 1 character
    return out;
}

// Makes a file that this process cannot write, also when it runs as root.
struct ReadOnlyFile {
    std::string path;
    bool immutable = false;
    explicit ReadOnlyFile(std::string p) : path(std::move(p)) {
        ::chmod(path.c_str(), 0444);
        if (::geteuid() == 0) immutable = std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
    }
    ~ReadOnlyFile() {
        if (immutable) std::system(("chattr -i '" + path + "'").c_str());
        ::chmod(path.c_str(), 0644);
    }
    bool usable() const { return ::access(path.c_str(), W_OK) != 0; }
};

TEST_F(ModelTest, OpensFilesWithinTheSizeAndTextLimits) {
    auto& m = makeModel();
    openFolder(dir.path());
    struct Case {
        std::string name;
        std::string content;
        std::string status;    // after the request
        bool opens;
        bool highlightSkipped;
    };
    // 2,097,152 bytes is exactly the 2 MB cap, so that file opens, and one byte more is refused.
    // Highlighting turns off above 150,000 UTF-16 units. The 2 MB file has far more than that, and
    // the emoji case reaches 150,001 with "abc". 299,998 bytes divided by 1024 is about 292.97,
    // shown as "293 KB".
    const Case cases[] = {
        {"exact.txt", std::string(2097152, 'a'), "Opened 2.00 MB · highlighting off (large file)", true, true},
        {"big.txt", std::string(2097153, 'a'), "big.txt is 2.00 MB — over the 2.00 MB editor cap", false, false},
        {"empty.txt", "", "Opened 0 B", true, false},
        // 74,999 astral characters and "ab": 150,000 UTF-16 units in 299,998 bytes.
        {"units150000.txt", emoji(74999) + "ab", "Opened 293 KB", true, false},
        {"units150001.txt", emoji(74999) + "abc", "Opened 293 KB · highlighting off (large file)", true, true},
        {"binary.dat", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10), "Not UTF-8 text — binary.dat", false, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write(c.name, c.content);
        // Cases run in order. The first one opens a file, so every refused case afterwards has an
        // earlier open file to compare with.
        const auto before = m.openFile();
        const QVariant storedBefore = settings->value(CodeWorkspaceModel::kOpenFilePathKey);
        openFile(path);
        EXPECT_EQ(m.editorStatus(), c.status) << c.name;
        if (c.opens) {
            ASSERT_TRUE(m.openFile()) << c.name;
            EXPECT_EQ(m.openFile()->url, path);
            EXPECT_EQ(m.openFile()->text.toUtf8().toStdString(), c.content);
            EXPECT_FALSE(m.openFile()->isDirty());
            EXPECT_EQ(m.openFile()->byteCount, int64_t(c.content.size()));
            EXPECT_EQ(m.openFile()->highlightSkipped, c.highlightSkipped) << c.name;
            EXPECT_EQ(m.selectedPath(), path);
            EXPECT_EQ(settings->value(CodeWorkspaceModel::kOpenFilePathKey).toString().toStdString(), path);
        } else {
            // A refused file leaves the open file and the settings as they were.
            ASSERT_TRUE(m.openFile() && before);
            EXPECT_EQ(m.openFile()->url, before->url) << c.name;
            EXPECT_EQ(settings->value(CodeWorkspaceModel::kOpenFilePathKey), storedBefore);
            EXPECT_NE(m.recentFiles().front(), path);
        }
    }
    // A file gone since it was listed.
    const std::string gone = dir.write("gone.txt", "x");
    fs::remove(gone);
    m.requestOpenFile({gone, false});
    settle();
    EXPECT_EQ(m.editorStatus(), "Could not read gone.txt");
    EXPECT_EQ(m.openFile()->url, dir.file("units150001.txt"));
}

TEST_F(ModelTest, SavesAtomicallyAndReportsFailuresWithoutLosingEdits) {
    auto& m = makeModel();
    const std::string path = dir.write("a.sh", "echo hi\n");
    ::chmod(path.c_str(), 0755);
    openFile(path);
    m.saveOpenFile(); // clean: nothing happens, not even the status
    EXPECT_EQ(m.editorStatus(), "Opened 8 B");

    // "echo héllo\n" is 12 bytes, since é takes two bytes in UTF-8. The status and byteCount both
    // report that.
    m.setOpenFileText(QStringLiteral("echo héllo\n"));
    EXPECT_TRUE(m.openFile()->isDirty());
    m.saveOpenFile();
    EXPECT_EQ(m.editorStatus(), "Saved 12 B");
    EXPECT_EQ(TempDir::read(path), "echo héllo\n");
    EXPECT_EQ(m.openFile()->byteCount, 12);
    EXPECT_FALSE(m.openFile()->isDirty());
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u); // the replaced file keeps its permissions
    // The save writes a temporary file and replaces the original. None of the ".vivirov-"
    // temporaries may be left in the folder.
    for (const auto& item : fs::directory_iterator(dir.path()))
        EXPECT_EQ(item.path().filename().string().find(".vivirov-"), std::string::npos) << "temporary file left";

    ReadOnlyFile locked(path);
    if (!locked.usable()) GTEST_SKIP() << "this file system cannot make a file read-only";
    m.setOpenFileText(QStringLiteral("changed\n"));
    m.saveOpenFile();
    // The status starts with "Save failed: " followed by a reason. The edits stay dirty, and the
    // file keeps its earlier content.
    EXPECT_EQ(m.editorStatus().rfind("Save failed: ", 0), 0u) << m.editorStatus();
    EXPECT_GT(m.editorStatus().size(), std::string("Save failed: ").size());
    EXPECT_TRUE(m.openFile()->isDirty());
    EXPECT_EQ(TempDir::read(path), "echo héllo\n");
}

TEST_F(ModelTest, CanonicallyEquivalentTextIsNotDirty) {
    auto& m = makeModel();
    // Composed é against e followed by a combining acute: the texts are canonically equivalent, so
    // the file stays clean.
    openFile(dir.write("e.txt", "caf\xC3\xA9")); // composed é
    m.setOpenFileText(QString::fromUtf8("cafe\xCC\x81")); // e + combining acute
    EXPECT_FALSE(m.openFile()->isDirty());
}

TEST_F(ModelTest, UnsavedChangesQuestionHasThreeAnswers) {
    auto& m = makeModel();
    const std::string first = dir.write("first.txt", "one\n");
    const std::string second = dir.write("second.txt", "two\n");
    openFile(first);

    m.setOpenFileText(QStringLiteral("edited\n"));
    // Cancel keeps the dirty file open and writes nothing. Save writes the file and then opens the
    // other one. Don't Save drops the edits, closes the file and removes the stored open-file
    // path.
    answers = {Answer::cancel};
    m.requestOpenFile({second, false});
    settle();
    EXPECT_EQ(asked, (std::vector<std::string>{"first.txt"}));
    EXPECT_EQ(m.openFile()->url, first);
    EXPECT_TRUE(m.openFile()->isDirty());
    EXPECT_EQ(TempDir::read(first), "one\n");

    answers = {Answer::save};
    m.requestOpenFile({second, false});
    settle();
    EXPECT_EQ(TempDir::read(first), "edited\n");
    EXPECT_EQ(m.openFile()->url, second);

    m.setOpenFileText(QStringLiteral("dropped\n"));
    answers = {Answer::dontSave};
    m.closeOpenFile();
    EXPECT_FALSE(m.openFile());
    EXPECT_EQ(TempDir::read(second), "two\n");
    EXPECT_FALSE(settings->contains(CodeWorkspaceModel::kOpenFilePathKey));

    // A clean file closes without a question.
    openFile(first);
    EXPECT_EQ(m.editorStatus(), "Opened 7 B");
    asked.clear();
    m.closeOpenFile();
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(m.openFile());
    EXPECT_EQ(m.editorStatus(), "") << "the status of a closed file stays behind";
}

TEST_F(ModelTest, SaveAnswerThatFailsKeepsTheFileOpenAndDirty) {
    auto& m = makeModel();
    const std::string first = dir.write("first.txt", "one\n");
    const std::string second = dir.write("second.txt", "two\n");
    openFolder(dir.path());
    openFile(first);
    ReadOnlyFile locked(first);
    if (!locked.usable()) GTEST_SKIP() << "this file system cannot make a file read-only";
    m.setOpenFileText(QStringLiteral("precious\n"));
    // Each of the three ways of leaving the file answers Save, and each save fails. Every time,
    // the file must stay open with its edits and a failure status.
    for (auto action : {0, 1, 2}) {
        answers = {Answer::save};
        if (action == 0) m.requestOpenFile({second, false});
        if (action == 1) m.closeOpenFile();
        if (action == 2) m.closeWorkspace();
        settle();
        ASSERT_TRUE(m.openFile()) << action;
        EXPECT_EQ(m.openFile()->url, first);
        EXPECT_EQ(m.openFile()->text, QStringLiteral("precious\n"));
        EXPECT_EQ(m.editorStatus().rfind("Save failed: ", 0), 0u);
    }
    // The failed save also stopped closeWorkspace, so the folder is still the root.
    EXPECT_EQ(m.root(), dir.path());
}

TEST_F(ModelTest, RecentListsAreCappedDeduplicatedAndRestored) {
    auto& m = makeModel();
    std::vector<std::string> folders;
    // Nine folders against a cap of eight: the newest comes first and f0 drops off the end.
    for (int i = 0; i < 9; ++i) {
        folders.push_back(dir.path() + "/f" + std::to_string(i));
        fs::create_directories(folders.back());
        openFolder(folders.back());
    }
    ASSERT_EQ(m.recentRoots().size(), 8u);
    EXPECT_EQ(m.recentRoots().front(), folders[8]);
    EXPECT_EQ(m.recentRoots().back(), folders[1]);
    // Reopening a listed folder moves it to the front without growing the list.
    openFolder(folders[4]);
    EXPECT_EQ(m.recentRoots().size(), 8u);
    EXPECT_EQ(m.recentRoots()[0], folders[4]);
    EXPECT_EQ(m.recentRoots()[1], folders[8]);

    std::vector<std::string> files;
    // Eleven files against a cap of ten: r0 is the one dropped.
    for (int i = 0; i < 11; ++i) {
        files.push_back(dir.write("r" + std::to_string(i) + ".txt", "x"));
        openFile(files.back());
    }
    ASSERT_EQ(m.recentFiles().size(), 10u);
    EXPECT_EQ(m.recentFiles().front(), files[10]);
    EXPECT_EQ(m.recentFiles().back(), files[1]);

    m.setDockTab(CodeDockTab::diff);
    m.setNavigatorWidth(300);
    m.setDockCollapsed(true);
    m.persistLayout();

    // A second model reads the stored settings. The most recent folder becomes the root and the
    // terminal's folder, and only the root is expanded. The dock height was never set, so it has
    // its default of 220.
    auto& again = makeModel();
    EXPECT_EQ(again.recentRoots()[0], folders[4]);
    EXPECT_EQ(again.recentRoots().size(), 8u);
    EXPECT_EQ(again.recentFiles().size(), 10u);
    EXPECT_EQ(again.root(), folders[4]);
    EXPECT_EQ(again.terminal().cwd(), folders[4]);
    EXPECT_EQ(again.expanded(), std::set<std::string>{folders[4]});
    EXPECT_TRUE(again.childrenCache().empty()); // nothing listed before the tree asks
    EXPECT_EQ(again.dockTab(), CodeDockTab::diff);
    EXPECT_EQ(again.navigatorWidth(), 300);
    EXPECT_TRUE(again.dockCollapsed());
    EXPECT_EQ(again.dockHeight(), 220);
}

TEST_F(ModelTest, StoredSettingsThatDoNotDecodeGiveDefaults) {
    // A list with a non-string entry is discarded whole. A one-element string list, which a
    // settings file may store as a single string, still reads as a list. The unknown dock tab
    // "Console" falls back to the terminal while the width of 1 is kept. A root that no longer
    // exists opens nothing but stays stored.
    settings->setValue(CodeWorkspaceModel::kRecentRootsKey, QVariantList{QStringLiteral("/a"), 3});
    settings->setValue(CodeWorkspaceModel::kRecentFilesKey, QStringList{QStringLiteral("/only")});
    settings->setValue(CodeLayoutState::kKey, QByteArray(R"({"navigatorWidth":1,"dockHeight":2,"dockCollapsed":false,"dockTab":"Console"})"));
    settings->setValue(CodeWorkspaceModel::kRootPathKey, QString::fromStdString(dir.file("missing")));
    settings->sync();
    auto& m = makeModel();
    EXPECT_TRUE(m.recentRoots().empty());
    EXPECT_EQ(m.recentFiles(), (std::vector<std::string>{"/only"})); // a one-element list survives the file
    EXPECT_EQ(m.dockTab(), CodeDockTab::terminal);
    EXPECT_EQ(m.navigatorWidth(), 1);
    EXPECT_FALSE(m.root());
    EXPECT_TRUE(settings->contains(CodeWorkspaceModel::kRootPathKey)); // a gone root stays stored
}

TEST_F(ModelTest, ActivationRunsOnceAndReopensTheStoredFileWithoutRecordingIt) {
    const std::string file = dir.write("keep.txt", "kept\n");
    {
        auto& m = makeModel();
        openFolder(dir.path());
        openFile(file);
        EXPECT_EQ(m.recentFiles().size(), 1u);
        settings->setValue(CodeWorkspaceModel::kRecentFilesKey, QStringList{});
    }
    auto& m = makeModel();
    EXPECT_FALSE(m.openFile());
    // A new model opens nothing until activateIfNeeded. That call reads the stored file once and
    // runs one git status.
    m.activateIfNeeded();
    settle();
    EXPECT_TRUE(m.activated());
    ASSERT_TRUE(m.openFile());
    EXPECT_EQ(m.openFile()->url, file);
    EXPECT_TRUE(m.recentFiles().empty());
    EXPECT_EQ(probeCount("read"), 1u);
    EXPECT_EQ(probeCount("status"), 1u);

    m.closeWorkspace();
    openFolder(dir.path());
    // A second activation reads nothing more. The only new status comes from opening the folder.
    m.activateIfNeeded();
    settle();
    EXPECT_EQ(probeCount("read"), 1u);
    EXPECT_EQ(probeCount("status"), 2u); // the opened folder's own refresh only

    settings->clear();
    auto& bare = makeModel();
    // With nothing stored, activation still completes and runs no probe at all.
    bare.activateIfNeeded();
    settle();
    EXPECT_TRUE(bare.activated());
    EXPECT_TRUE(probesSeen().empty());
}

TEST_F(ModelTest, OpeningAndClosingAWorkspaceResetsItsState) {
    auto& m = makeModel();
    fs::create_directories(dir.file("sub"));
    openFolder(dir.path());
    openFile(dir.write("a.txt", "a"));
    m.toggleDirectory({dir.file("sub"), true});
    settle();
    ASSERT_EQ(m.childrenCache().size(), 2u);

    // Opening the current root again still resets it. The open file closes, only the root stays
    // expanded and listed, and the stored open-file path goes. The selection stays where it was,
    // and the status of the closed file is cleared.
    openFolder(dir.path()); // the current root again
    EXPECT_FALSE(m.openFile());
    EXPECT_EQ(m.expanded(), std::set<std::string>{dir.path()});
    EXPECT_EQ(m.childrenCache().size(), 1u);
    EXPECT_FALSE(settings->contains(CodeWorkspaceModel::kOpenFilePathKey));
    EXPECT_EQ(m.selectedPath(), dir.file("a.txt")); // not touched
    EXPECT_EQ(m.editorStatus(), ""); // it told of the file that is gone

    // Closing drops the root, the listings and the stored root. The recent lists and the
    // terminal's folder stay.
    m.closeWorkspace();
    EXPECT_FALSE(m.root());
    EXPECT_TRUE(m.childrenCache().empty());
    EXPECT_FALSE(settings->contains(CodeWorkspaceModel::kRootPathKey));
    EXPECT_EQ(m.recentRoots().size(), 1u);
    EXPECT_EQ(m.recentFiles().size(), 1u);
    EXPECT_EQ(m.editorStatus(), "");
    EXPECT_EQ(m.terminal().cwd(), dir.path()); // the terminal stays in the closed folder
}

TEST_F(ModelTest, EqualAssignmentsAreSilentButTheOpenFileAlwaysAnnounces) {
    auto& m = makeModel();
    int widths = 0, files = 0;
    QObject::connect(&m, &CodeWorkspaceModel::navigatorWidthChanged, [&] { ++widths; });
    QObject::connect(&m, &CodeWorkspaceModel::openFileChanged, [&] { ++files; });
    // Only one signal comes from three calls. The first call therefore equals the starting width
    // of 232, the change to 240 signals, and the repeated 240 is silent.
    m.setNavigatorWidth(232);
    m.setNavigatorWidth(240);
    m.setNavigatorWidth(240);
    EXPECT_EQ(widths, 1);
    const std::string path = dir.write("x.txt", "x");
    openFile(path);
    openFile(path); // the same file again is read again and announced again
    EXPECT_EQ(files, 2);
}

TEST_F(ModelTest, NameThatIsNotUtf8OpensAndSavesThatVeryFile) {
    auto& m = makeModel();
    const std::string folder = dir.file("w");
    fs::create_directories(folder);
    // The byte E9 on its own is not valid UTF-8. The listing, the open and the save must all keep
    // the name's exact bytes.
    const std::string odd = folder + "/caf\xE9.txt"; // Latin-1 é: not UTF-8
    { std::ofstream(odd, std::ios::binary) << "old\n"; }
    openFolder(folder);
    ASSERT_EQ(m.childrenCache().at(folder).size(), 1u);
    const CodeFileEntry entry = m.childrenCache().at(folder)[0];
    EXPECT_EQ(entry.url, odd);
    m.requestOpenFile(entry);
    settle();
    ASSERT_TRUE(m.openFile());
    m.setOpenFileText(QStringLiteral("new\n"));
    m.saveOpenFile();
    EXPECT_EQ(TempDir::read(odd), "new\n");
    size_t items = 0;
    // One entry means the save replaced that very file and created none under a converted name.
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder)) ++items;
    EXPECT_EQ(items, 1u); // nothing saved under another name
}

TEST_F(ModelTest, GuiThreadNeverWaitsAndLateResultsForAnotherFolderAreDropped) {
    auto& m = makeModel();
    const std::string file = dir.write("late.txt", "late");
    openFolder(dir.path());
    std::promise<void> release;
    // Parks a task on the background queue, so the requested read and tree refresh queue behind it
    // until release is set.
    std::shared_future<void> held = release.get_future().share();
    m.bgQueue().async([held] { held.wait(); });

    m.requestOpenFile({file, false});
    m.refreshTree();
    // Five timer ticks show the GUI event loop keeps running while the read is held back.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    EXPECT_TRUE(qtWaitUntil([&] { return ticks >= 5; }));
    EXPECT_FALSE(m.openFile()); // nothing was read on this thread
    EXPECT_EQ(probeCount("read"), 0u);

    // The folder closes before the held task is released. The read still runs, giving one probe,
    // but its result and the tree listing are dropped and no open-file path is stored.
    m.closeWorkspace();
    release.set_value();
    settle();
    EXPECT_EQ(probeCount("read"), 1u);
    EXPECT_FALSE(m.openFile());
    EXPECT_TRUE(m.childrenCache().empty());
    EXPECT_FALSE(settings->contains(CodeWorkspaceModel::kOpenFilePathKey));
}

} // namespace
} // namespace vivirov::test
