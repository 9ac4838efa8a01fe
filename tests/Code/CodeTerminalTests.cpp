/*
 * Tests the code terminal end to end by running real zsh commands through CodeTerminalModel in a
 * temporary working directory, with HOME and ZDOTDIR pointed at a second temporary folder. The
 * model tests cover how the working directory carries between runs and how output and exit status
 * are combined. They also cover the output cap, killing a process group, and the transcript's size
 * limit. The view tests build a CodeTerminalView on the same model, find its widgets by object
 * name and drive them with clicks and key presses. Each run waits for running() to turn false
 * before it checks the result.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "VivirovVizivurad/Core/Code/CodeTerminalModel.h"
#include "VivirovVizivurad/Views/Code/CodeTerminalView.h"
#include "tests/support/ClickAt.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;

// Fixture shared by every model and view test. Members are built in declaration order and
// destroyed in reverse, so the model goes first, then the working folder, then the restored
// environment, then the home folder.
class TerminalTest : public ::testing::Test {
protected:
    // qtApp() comes first so that Qt exists before the model or any widget is built.
    void SetUp() override {
        qtApp();
        // ZDOTDIR is where zsh looks for its startup files, so pointing it at the empty temporary
        // home keeps the user's own zsh setup out of every run. It also makes a bare `cd` land in
        // home.path().
        env.set("HOME", home.path()).set("ZDOTDIR", home.path());
        // Every test starts in the empty temporary folder, which is the baseline the cwd checks
        // compare against.
        terminal.setCwd(dir.path());
    }

    // Runs one command the way the view would, by setting the input and calling run(). It waits up
    // to 60 s for the run to end and hands back the newest transcript entry. The failed wait is
    // reported with the command text.
    const CodeTerminalModel::Entry& run(const std::string& command) {
        terminal.setInput(command);
        terminal.run();
        EXPECT_TRUE(qtWaitUntil([&] { return !terminal.running(); }, 60000)) << command;
        return terminal.entries().back();
    }

    TempDir home;
    ScopedEnv env;
    TempDir dir;
    CodeTerminalModel terminal;
};

// Whether a process whose command line holds `needle` still exists.
bool processAlive(const std::string& needle) {
    // Scans every /proc entry. Entries that are not processes have no readable cmdline, which
    // gives an empty string and no match.
    for (const auto& item : fs::directory_iterator("/proc")) {
        std::ifstream in(item.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The arguments in cmdline are separated by NUL bytes. Turning them into spaces lets a
        // needle such as "sleep 100.417" match across two arguments.
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        // Any command line containing "zsh" is skipped, because the shell's own `-c` argument
        // holds the whole command text. Only the child process itself counts. The odd sleep
        // lengths in the tests keep each needle unique.
        if (cmdline.find(needle) != std::string::npos && cmdline.find("zsh") == std::string::npos) return true;
    }
    return false;
}

TEST_F(TerminalTest, WorkingDirectoryCarriesFromCommandToCommand) {
    fs::create_directories(dir.file("sub"));
    fs::create_directories(dir.file("it's"));
    EXPECT_EQ(run("cd sub").output, "[exit 0]");
    EXPECT_EQ(terminal.cwd(), dir.file("sub"));
    EXPECT_EQ(run("pwd").output, dir.file("sub") + "\n[exit 0]");

    // The escaped quote makes zsh see the folder name "it's". This checks that a name containing a
    // single quote survives being carried back as the new cwd.
    EXPECT_EQ(run("cd ../it\\'s && pwd").output, dir.file("it's") + "\n[exit 0]");
    EXPECT_EQ(terminal.cwd(), dir.file("it's"));

    // A failed cd reports zsh's message and exit 1 and leaves the cwd where it was.
    const auto& missing = run("cd missing");
    EXPECT_NE(missing.output.find("no such file or directory: missing"), std::string::npos) << missing.output;
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(terminal.cwd(), dir.file("it's"));

    // The command's own marker text neither moves the directory nor hides its output.
    EXPECT_EQ(run("echo __VIVIROV_CODE_PWD__/bogus").output, "__VIVIROV_CODE_PWD__/bogus\n[exit 0]");
    // Even with a non-zero exit, the echoed marker stays in the output and the cwd does not move.
    EXPECT_EQ(run("echo __VIVIROV_CODE_PWD__not-a-folder; exit 2").output, "__VIVIROV_CODE_PWD__not-a-folder\n[exit 2]");
    EXPECT_EQ(terminal.cwd(), dir.file("it's"));
}

TEST_F(TerminalTest, OutputAndStatusAreComposed) {
    struct Case {
        const char* command;
        const char* output;
        std::optional<int32_t> code;
    };
    // The cases show stderr following stdout in the same text, and blank lines at both ends being
    // trimmed while the leading spaces inside a line stay. Every output ends with an "[exit N]"
    // line that carries the command's own status.
    const Case cases[] = {
        {"echo out; echo err >&2", "out\nerr\n[exit 0]", 0},
        {"true", "[exit 0]", 0},
        {"printf '\\n\\n  indented\\n\\n'", "  indented\n[exit 0]", 0},
        {"false", "[exit 1]", 1}, // the command's own status, not the marker line's
        {"exit 7", "[exit 7]", 7},
    };
    for (const Case& c : cases) {
        const auto& entry = run(c.command);
        EXPECT_EQ(entry.command, c.command);
        EXPECT_EQ(entry.output, c.output) << c.command;
        EXPECT_EQ(entry.exitCode, c.code) << c.command;
        EXPECT_FALSE(entry.killed);
    }
}

TEST_F(TerminalTest, GoneDirectoryRunsNothing) {
    // The folder is never created, so the cwd names a path that does not exist.
    const std::string gone = dir.file("gone");
    terminal.setCwd(gone);
    // The run is refused before the shell starts. That is why the touch target must not appear,
    // while the cwd is still reported as the missing path.
    const auto& entry = run("touch " + dir.file("made"));
    EXPECT_EQ(entry.output, "working directory no longer exists: " + gone + "\n[exit 1]");
    EXPECT_EQ(entry.exitCode, 1);
    EXPECT_EQ(terminal.cwd(), gone);
    EXPECT_FALSE(fs::exists(dir.file("made")));
}

// A cd still leads out of a folder that is gone: a relative target is taken
// from the gone folder, and what follows a cd that fails touches nothing.
TEST_F(TerminalTest, GoneDirectoryStillTakesACd) {
    fs::create_directories(dir.file("a/gone"));
    fs::create_directories(dir.file("a/next"));
    fs::create_directories(home.file("there"));
    const std::string gone = dir.file("a/gone");
    struct Case {
        std::string command;
        std::string landsIn; // "" when the cd fails and the folder stays
    };
    const Case cases[] = {
        {"cd ../next", dir.file("a/next")},
        {"cd " + home.file("there"), home.file("there")},
        {"cd", home.path()},
        {"cd missing; touch made", ""},
    };
    for (const Case& c : cases) {
        // Each case starts with the folder removed and recreates it afterwards, so every cd starts
        // from a cwd that is gone.
        fs::remove(gone);
        terminal.setCwd(gone);
        const auto& entry = run(c.command);
        EXPECT_EQ(terminal.cwd(), c.landsIn.empty() ? gone : c.landsIn) << c.command << "\n" << entry.output;
        // A cd that succeeds gives exit 0; the failing `cd missing; touch made` gives exit 1.
        EXPECT_EQ(entry.exitCode, c.landsIn.empty() ? std::optional<int32_t>(1) : std::optional<int32_t>(0))
            << c.command;
        // Whatever the model uses to report the new directory must never leak into what the user
        // reads.
        EXPECT_EQ(entry.output.find("__VIVIROV_CODE_PWD__"), std::string::npos) << entry.output;
        fs::create_directories(gone);
    }
    // The failing case's touch must have run neither in the parent folder nor in the gone one.
    EXPECT_FALSE(fs::exists(dir.file("a/made")));
    EXPECT_FALSE(fs::exists(dir.file("a/gone/made")));
    EXPECT_EQ(run("pwd").output, gone + "\n[exit 0]") << "an ordinary command runs once the folder is back";
}

TEST_F(TerminalTest, BlankInputDoesNothingAndStays) {
    // Input made only of spaces, a newline and a tab counts as blank.
    terminal.setInput("  \n\t ");
    terminal.run();
    // Blank input starts nothing, keeps the text in the field and adds no entry.
    EXPECT_FALSE(terminal.running());
    EXPECT_EQ(terminal.input(), "  \n\t ");
    EXPECT_TRUE(terminal.entries().empty());
}

TEST(TerminalOutput, CapKeepsTheEndCountingCharactersNotBytes) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one character
    std::string exact;
    // The string holds 8000 characters even though its byte count is several times larger. A
    // byte-based cap would have cut it.
    for (int i = 0; i < 8000; ++i) exact += family;
    // At exactly the limit, nothing is dropped.
    EXPECT_EQ(CodeTerminalModel::cap(exact, 8000), exact);
    // One character over means one character goes from the front, and that character is the whole
    // multi-byte sequence. Hence substr(family.size()).
    EXPECT_EQ(CodeTerminalModel::cap(exact + "x", 8000), "…[truncated 1 chars]\n" + exact.substr(family.size()) + "x");
    // One character is dropped to keep "bc". The expected note reads 11, which is that one
    // character plus the third argument's 10.
    EXPECT_EQ(CodeTerminalModel::cap("abc", 2, 10), "…[truncated 11 chars]\nbc");
    // The kept end starts at a whole line.
    EXPECT_EQ(CodeTerminalModel::cap("10\n11\n12\n13", 7), "…[truncated 6 chars]\n12\n13");
    // The last 5 characters already start at a line, so the kept part is the same as with a limit
    // of 7.
    EXPECT_EQ(CodeTerminalModel::cap("10\n11\n12\n13", 5), "…[truncated 6 chars]\n12\n13");
    // The last 4 characters "2\n13" start inside a line. Only "13" is kept, and 11 − 2 = 9 are
    // counted as dropped.
    EXPECT_EQ(CodeTerminalModel::cap("10\n11\n12\n13", 4), "…[truncated 9 chars]\n13");

    // A result that was ended by a signal, with partial output and an exit value of 143.
    ProcessRegistry::Result killed;
    killed.signaled = true;
    killed.exit = 143;
    killed.out = "partial\n";
    const auto run = CodeTerminalModel::compose(killed);
    EXPECT_EQ(run.text, "partial\n[killed — process group terminated]");
    EXPECT_TRUE(run.killed);
    // A killed run carries no exit code even though the result holds 143, and it reports no new
    // cwd.
    EXPECT_FALSE(run.code);
    EXPECT_FALSE(run.cwd);
}

TEST_F(TerminalTest, KillEndsTheGroupButNotTheWorkspacesGit) {
    const std::string flag = dir.file("started");
    // A second registry, separate from the terminal's, stands in for the workspace's own git
    // calls, which must survive the kill.
    ProcessRegistry workspaceShell;
    terminal.setInput("touch " + flag + "; sleep 100.417");
    terminal.run();
    // Waiting for the flag file proves the command is running before kill() is sent.
    ASSERT_TRUE(qtWaitUntil([&] { return fs::exists(flag); }, 30000));
    ProcessRegistry::Result git;
    // The 0.3 s sleep keeps this other shell alive while the kill lands, so the kill must not
    // reach it.
    std::thread other([&] { git = workspaceShell.runBash("sleep 0.3; git --version", 30); });
    terminal.kill();
    ASSERT_TRUE(qtWaitUntil([&] { return !terminal.running(); }, 30000));
    other.join();
    const auto& entry = terminal.entries().back();
    EXPECT_EQ(entry.output, "[killed — process group terminated]");
    EXPECT_TRUE(entry.killed);
    EXPECT_FALSE(entry.exitCode);
    // A killed run reports no cwd, so the directory stays where it was.
    EXPECT_EQ(terminal.cwd(), dir.path());
    EXPECT_FALSE(processAlive("sleep 100.417"));
    EXPECT_EQ(git.exit, 0);
    EXPECT_NE(git.out.find("git version"), std::string::npos);
}

TEST_F(TerminalTest, TranscriptKeepsTheLastTwoHundred) {
    // 201 runs, one more than the limit, so "echo 0" is pushed out from the front.
    for (int i = 0; i < 201; ++i) run("echo " + std::to_string(i));
    ASSERT_EQ(terminal.entries().size(), 200u);
    EXPECT_EQ(terminal.entries().front().output, "1\n[exit 0]");
    EXPECT_EQ(terminal.entries().back().output, "200\n[exit 0]");
}

// Reads VmHWM, the process's peak resident size in kB, from /proc/self/status. It returns 0 if
// that line is absent.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// What a terminal user reads is the end: the start gives way, with a line
// saying how much went.
TEST_F(TerminalTest, LongOutputKeepsItsEnd) {
    const auto& entry = run("seq 1 200000");
    size_t total = 0;
    // Each number has its digits plus one line break. The total is the length of seq's whole
    // output.
    for (int i = 1; i <= 200000; ++i) total += std::to_string(i).size() + 1;
    --total; // the last line break is trimmed
    ASSERT_EQ(entry.output.rfind("…[truncated ", 0), 0u) << entry.output.substr(0, 80);
    const size_t noteEnd = entry.output.find('\n');
    // stoul reads the count and stops at the " chars]" that follows it.
    const size_t removed = std::stoul(entry.output.substr(std::string("…[truncated ").size()));
    EXPECT_EQ(entry.output.substr(0, noteEnd), "…[truncated " + std::to_string(removed) + " chars]");
    // The kept text is everything between the note's line break and the closing "\n[exit 0]".
    const std::string kept = entry.output.substr(noteEnd + 1, entry.output.size() - noteEnd - 1 - std::string("\n[exit 0]").size());
    EXPECT_TRUE(entry.output.ends_with("\n199999\n200000\n[exit 0]"));
    // The output is all ASCII, so bytes and characters agree. Dropped plus kept must equal the
    // full length exactly, which proves the note counts precisely what went.
    EXPECT_EQ(removed + kept.size(), total);
    EXPECT_LE(kept.size(), CodeTerminalModel::kOutputCap);
    // Whole lines from the first kept one on.
    const int first = std::stoi(kept.substr(0, kept.find('\n')));
    // If the cut had fallen inside a number, the first kept line would be a fragment and would not
    // be followed by its successor.
    EXPECT_EQ(kept.rfind(std::to_string(first) + "\n" + std::to_string(first + 1) + "\n", 0), 0u);
}

TEST_F(TerminalTest, HugeOutputEndsWithBoundedMemory) {
    const long before = peakResidentKiB();
    const auto& entry = run("seq 1 20000000");
    EXPECT_EQ(entry.output.rfind("…[truncated ", 0), 0u);
    EXPECT_TRUE(entry.output.ends_with("\n19999999\n20000000\n[exit 0]"));
    // VmHWM is a high-water mark, so this bounds how far the peak rose during the run: under 100
    // MiB, given in KiB.
    EXPECT_LT(peakResidentKiB() - before, 100 * 1024); // the output is ~170 MB
}

TEST_F(TerminalTest, ViewShowsTheTranscriptAndTheInputRow) {
    CodeTerminalView view(terminal);
    view.resize(600, 400);
    view.show();
    auto* caption = view.findChild<QLabel*>("terminalCaption");
    auto* field = view.findChild<QLineEdit*>("terminalField");
    auto* runButton = view.findChild<QToolButton*>("terminalRun");
    auto* kill = view.findChild<QPushButton*>("terminalKill");
    ASSERT_TRUE(caption && field && runButton && kill);
    // While the transcript is empty, the caption describes the terminal's limits.
    EXPECT_EQ(caption->text(), "One-shot zsh · 10 min budget · output capped at ~8 KB");
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(field->placeholderText(), "command…");
    EXPECT_EQ(kill->text(), "Kill");
    EXPECT_EQ(kill->toolTip(), "SIGTERM the command's process group, SIGKILL after 250 ms");
    // The Kill button is hidden while nothing runs.
    EXPECT_FALSE(kill->isVisible());

    field->setText("  ");
    // setText() does not emit textEdited, which Qt sends only for user edits, so the signal is
    // emitted by hand for the view to update the Run button.
    emit field->textEdited("  ");
    // Blank text leaves Run disabled.
    EXPECT_FALSE(runButton->isEnabled());
    field->setText("echo hi; false");
    emit field->textEdited("echo hi; false");
    EXPECT_TRUE(runButton->isEnabled());
    runButton->click();
    // While the command runs, the field is read-only and Kill shows.
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_TRUE(kill->isVisible());
    ASSERT_TRUE(qtWaitUntil([&] { return !terminal.running(); }, 30000));
    EXPECT_FALSE(field->isReadOnly());
    // Once there is an entry, the caption is hidden.
    EXPECT_FALSE(caption->isVisible());

    auto texts = [&](const char* name) {
        std::vector<std::string> out;
        for (auto* label : view.findChildren<QLabel*>(name)) out.push_back(label->text().toStdString());
        return out;
    };
    EXPECT_EQ(texts("entryCommand"), (std::vector<std::string>{"➜  echo hi; false"}));
    EXPECT_EQ(texts("exitBadge"), (std::vector<std::string>{"exit 1"}));
    EXPECT_EQ(texts("entryOutput"), (std::vector<std::string>{"hi\n[exit 1]"}));
    EXPECT_EQ(CodeTerminalView::badgeText(true, std::nullopt), "killed");
    EXPECT_EQ(CodeTerminalView::badgeText(false, 0), "ok");
    // No exit code and not killed also reads "ok"; only a non-zero code shows its number.
    EXPECT_EQ(CodeTerminalView::badgeText(false, std::nullopt), "ok");
    EXPECT_EQ(CodeTerminalView::badgeText(false, -1), "exit -1");

    // Only the label is checked, so this path need not exist. The home prefix is shown as "~".
    terminal.setCwd(home.path() + "/proj");
    EXPECT_EQ(view.findChild<QLabel*>("terminalCwd")->text(), "~/proj");
}

// Typing one command after another: the field keeps the keyboard, and the
// transcript shows the newest entry once the layout has grown to hold it.
TEST_F(TerminalTest, FieldKeepsFocusAndTranscriptFollowsTheNewestEntry) {
    CodeTerminalView view(terminal);
    view.resize(600, 300);
    view.show();
    view.activateWindow();
    // Key clicks only reach the field once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* field = view.findChild<QLineEdit*>("terminalField");
    auto* transcript = view.findChild<QScrollArea*>("terminalTranscript");
    ASSERT_TRUE(field && transcript);
    QScrollBar* bar = transcript->verticalScrollBar();
    field->setFocus();
    for (const char* command : {"seq 1 40", "seq 41 80"}) {
        QTest::keyClicks(field, command);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(qtWaitUntil([&] { return !terminal.running(); }, 30000)) << command;
        EXPECT_TRUE(qtWaitUntil([&] { return field->hasFocus(); })) << command;
        // maximum() > 0 makes sure the transcript actually overflows, so "scrolled to the bottom"
        // means something.
        EXPECT_TRUE(qtWaitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); })) << command;
    }
    // Two entries prove the second Return was typed into the field rather than somewhere else.
    EXPECT_EQ(terminal.entries().size(), 2u) << "the second command reached the field";
}

// The terminal as a person uses it: commands typed into the field, the
// transcript scrolled up to read, Up for an earlier command, Ctrl+C to stop.
class TerminalWindow : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        view = std::make_unique<CodeTerminalView>(terminal);
        view->resize(520, 260);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        field = view->findChild<QLineEdit*>("terminalField");
        transcript = view->findChild<QScrollArea*>("terminalTranscript");
        ASSERT_TRUE(field && transcript);
        // Focus is given by a click, as a person would give it. The wait then checks that it
        // really moved to the field.
        clickAtCentre(field);
        ASSERT_TRUE(qtWaitUntil([&] { return QApplication::focusWidget() == field; })) << "the field took no focus";
    }
    // Keys go where the keyboard is, as they do for a person.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        // A failed ASSERT ends only this helper, but the test is still marked failed.
        ASSERT_EQ(focus, field) << "the keyboard is elsewhere";
        QTest::keyClick(focus, key, modifiers);
    }
    void typeAndRun(const std::string& command) {
        // Text goes to whatever holds focus; key() then checks that this was the field.
        QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(command));
        key(Qt::Key_Return);
    }
    // Whether the widget lies wholly inside the transcript's visible area.
    bool inView(QWidget* widget) {
        QWidget* viewport = transcript->viewport();
        // The widget's origin is mapped into viewport coordinates, so scrolling shifts the
        // rectangle. It counts as shown only if the whole rectangle fits.
        const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        return widget->isVisible() && viewport->rect().contains(shown);
    }
    QWidget* newestEntry() {
        const auto commands = view->findChildren<QLabel*>("entryCommand");
        QWidget* newest = nullptr;
        for (QLabel* label : commands)
            if (!newest || label->mapTo(view.get(), QPoint()).y() > newest->mapTo(view.get(), QPoint()).y()) newest = label;
        return newest ? newest->parentWidget() : nullptr;
    }

    std::unique_ptr<CodeTerminalView> view;
    QLineEdit* field = nullptr;
    QScrollArea* transcript = nullptr;
};

// The terminal is the user's own shell, not the sandbox: the prompt says so
// in words, whole, on the row where commands are typed.
TEST_F(TerminalWindow, ThePromptSaysTheShellRunsOutsideTheSandbox) {
    auto* placement = view->findChild<QLabel*>("terminalPlacement");
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->text(), "your shell · outside the sandbox");
    EXPECT_NE(placement->toolTip().indexOf("outside the sandbox"), -1);
    const QRect onWindow(placement->mapTo(view.get(), QPoint()), placement->size());
    // Hit-testing the label's centre proves that nothing covers it.
    EXPECT_EQ(QApplication::widgetAt(view->mapToGlobal(onWindow.center())), placement);
    // A width below the size hint would mean the text is cut or elided.
    EXPECT_GE(placement->width(), placement->sizeHint().width()) << "the words are cut";
    const QRect fieldOnWindow(field->mapTo(view.get(), QPoint()), field->size());
    // The label's rows overlap the field's rows, which puts it on the input row.
    EXPECT_TRUE(onWindow.top() < fieldOnWindow.bottom() && fieldOnWindow.top() < onWindow.bottom())
        << "not beside the prompt";
    // In a narrow dock the directory gives way; the words stay whole.
    terminal.setCwd(home.path() + "/a/rather/long/project/folder/name");
    view->resize(420, 260);
    // Lets the layout apply the new width and cwd before the sizes are read.
    QCoreApplication::processEvents();
    EXPECT_GE(placement->width(), placement->sizeHint().width()) << "the words are cut in a narrow dock";
    EXPECT_GE(field->width(), 140) << "no room left to type";
}

TEST_F(TerminalWindow, CtrlCStopsTheRunningCommandWhichStaysInViewAfterTheTranscriptWasScrolledUp) {
    typeAndRun("seq 1 60");
    ASSERT_TRUE(qtWaitUntil([&] { return !terminal.running(); }, 30000));
    QScrollBar* bar = transcript->verticalScrollBar();
    ASSERT_TRUE(qtWaitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    // The view is scrolled away from the bottom, so the next run must bring the pending command
    // back into view on its own.
    bar->triggerAction(QAbstractSlider::SliderToMinimum); // the user reads from the top
    ASSERT_EQ(bar->value(), 0);

    typeAndRun("sleep 100.53");
    // Waiting for the sleep process itself proves the command has started before the key is sent.
    ASSERT_TRUE(qtWaitUntil([&] { return processAlive("sleep 100.53"); }, 30000)) << "the command never started";
    auto* pending = view->findChild<QLabel*>("pendingCommand");
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->text(), "➜  sleep 100.53");
    EXPECT_TRUE(qtWaitUntil([&] { return inView(pending); })) << "the running command is out of sight";
    EXPECT_TRUE(field->isReadOnly());

    // Ctrl+C is pressed in the focused field, not on the Kill button.
    key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(qtWaitUntil([&] { return !terminal.running(); }, 30000)) << "Ctrl+C did not stop it";
    const auto& entry = terminal.entries().back();
    EXPECT_EQ(entry.command, "sleep 100.53");
    EXPECT_TRUE(entry.killed);
    EXPECT_EQ(entry.output, "[killed — process group terminated]");
    EXPECT_TRUE(qtWaitUntil([&] { return !processAlive("sleep 100.53"); }));
    EXPECT_FALSE(pending->isVisible());
    EXPECT_TRUE(qtWaitUntil([&] { QWidget* e = newestEntry(); return e && inView(e); })) << "the new entry is out of sight";
    EXPECT_EQ(QApplication::focusWidget(), field);

    // Idle, Ctrl+C runs nothing and stops nothing.
    key(Qt::Key_C, Qt::ControlModifier);
    // The seq run and the killed sleep are the only entries; the second Ctrl+C added none.
    EXPECT_EQ(terminal.entries().size(), 2u);
}

TEST_F(TerminalWindow, UpAndDownWalkTheCommandsOfThisSession) {
    for (const char* command : {"echo one", "echo two"}) {
        typeAndRun(command);
        ASSERT_TRUE(qtWaitUntil([&] { return !terminal.running() && terminal.entries().size() > 0 &&
                                             terminal.entries().back().command == command; }, 30000));
    }
    // A half-typed draft that Up must put aside and Down must give back.
    QTest::keyClicks(field, "ec");
    const auto shown = [&] { return field->text().toStdString(); };
    key(Qt::Key_Up);
    EXPECT_EQ(shown(), "echo two");
    key(Qt::Key_Up);
    EXPECT_EQ(shown(), "echo one");
    key(Qt::Key_Up); // the oldest stays
    EXPECT_EQ(shown(), "echo one");
    key(Qt::Key_Down);
    EXPECT_EQ(shown(), "echo two");
    key(Qt::Key_Down); // past the newest: what was being typed
    EXPECT_EQ(shown(), "ec");
    key(Qt::Key_Down);
    // Down past the draft changes nothing.
    EXPECT_EQ(shown(), "ec");

    key(Qt::Key_Up);
    key(Qt::Key_Up);
    // Two Ups from the draft recall "echo one", and Return runs it as the third entry.
    key(Qt::Key_Return);
    ASSERT_TRUE(qtWaitUntil([&] { return !terminal.running() && terminal.entries().size() == 3; }, 30000));
    EXPECT_EQ(terminal.entries().back().output, "one\n[exit 0]");
    key(Qt::Key_Up);
    EXPECT_EQ(shown(), "echo one") << "a recalled command run again is the newest";
    // History keeps repeats in the order they ran.
    EXPECT_EQ(terminal.history(), (std::vector<std::string>{"echo one", "echo two", "echo one"}));
}

TEST_F(TerminalTest, TheCaptionWrapsInANarrowDock) {
    CodeTerminalView view(terminal);
    // At 220 px the caption cannot fit on one line.
    view.resize(220, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* caption = view.findChild<QLabel*>("terminalCaption");
    auto* transcript = view.findChild<QScrollArea*>("terminalTranscript");
    ASSERT_TRUE(caption && transcript);
    QCoreApplication::processEvents();
    const QRect shown(caption->mapTo(transcript->viewport(), QPoint()), caption->size());
    // The caption must fit inside the viewport's width rather than widen the transcript.
    EXPECT_TRUE(transcript->viewport()->rect().contains(shown)) << "the caption runs past the pane's edge";
    // Its height must cover the wrapped text at that width, or lines are cut off.
    EXPECT_GE(caption->height(), caption->heightForWidth(caption->width())) << "the caption is cut short";
    // A horizontal scroll bar would mean something still runs wider than the pane.
    EXPECT_FALSE(transcript->horizontalScrollBar()->isVisible());
}

} // namespace
} // namespace vivirov::test
