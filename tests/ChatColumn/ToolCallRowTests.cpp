/*
 * Tests for the tool-call row, driven mostly through ToolCallRowModel. A row comes either from a
 * ChatMessage through of() or from fields set by hand, and every shown value is derived from those
 * fields. That includes the icon, title, one-line preview, trailing mark, exit text and placement,
 * most of which are parsed from the result string alone. The last test hands the model to
 * InlineToolCallView through setModel and uses a MotionClock, so the fade of the whole result is
 * checked at exact times.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Views/ChatColumn/InlineToolCallView.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchResultModel.h"
#include "VivirovVizivurad/Core/Transcript/ToolCallRowModel.h"
#include "tests/support/HostileNames.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using Trailing = ToolCallRowModel::Trailing;

// Rules are tried in order and match a fragment anywhere in the name, in any case. The table shows
// the order: browser_navigate gets the globe but browser_read gets the document, so the read rule
// is checked before the browser rule.
TEST(ToolCallRow, IconsFollowTheFirstMatchingRule) {
    struct Case {
        const char* name;
        const char* symbol;
    } cases[] = {
        {"web_search", "magnifyingglass.circle.fill"}, {"execute_bash", "terminal.fill"},
        {"read_file", "doc.text.fill"},                {"write_file", "pencil.circle.fill"},
        {"browser_navigate", "globe"},                 {"list_models", "folder.fill"},
        {"git_clone_repo", "wrench.and.screwdriver.fill"},
        {"Thread_Dump", "doc.text.fill"},              // "read" inside a word, any case
        {"search_and_edit", "magnifyingglass.circle.fill"}, // earlier rule wins
        {"browser_read", "doc.text.fill"},
    };
    // Streaming the case's name into the failure message tells which row of the table broke.
    for (const auto& c : cases) EXPECT_EQ(ToolCallRowModel::icon(c.name), QLatin1String(c.symbol)) << c.name;
}

// A title is the tool name with underscores turned into spaces. Only the exact name
// context_summary is the context row, with its own title and symbol; a longer name that merely
// starts with it is not.
TEST(ToolCallRow, TitlesAndTheContextRow) {
    ToolCallRowModel row;
    row.toolName = "execute_bash";
    EXPECT_EQ(row.title(), "execute bash");
    EXPECT_FALSE(row.isContext());
    row.toolName = "context_summary";
    EXPECT_EQ(row.title(), "Context");
    EXPECT_EQ(row.symbol(), "text.badge.minus");
    row.toolName = "context_summary_x";
    EXPECT_FALSE(row.isContext());

    // A tool-call message with no name, arguments or result reads as "tool", an empty preview and
    // no result at all. No result (nullopt) is not the same as an empty result in the
    // trailing-mark table below.
    ChatMessage unnamed;
    unnamed.role = Role::toolCall;
    const auto fromMessage = ToolCallRowModel::of(unnamed);
    EXPECT_EQ(fromMessage.toolName, "tool");
    EXPECT_EQ(fromMessage.argsPreview, "");
    EXPECT_FALSE(fromMessage.result.has_value());
}

// A path in a row's arguments shows as every view shows a name; a command
// keeps its backslashes and loses only what could break or reorder the line.
TEST(ToolCallRow, NamesInArgumentsShowEscapedLikeEveryView) {
    ChatMessage call;
    call.role = Role::toolCall;
    call.toolName = "read_file";
    // Each hostile name's raw bytes must come out as that name's shown form, the same escaping the
    // other views use.
    for (const HostileName& name : hostileNames()) {
        call.toolArgsPreview = "path: /w/" + name.bytes;
        EXPECT_EQ(ToolCallRowModel::of(call).argsPreview.toStdString(), "path: /w/" + name.shown);
    }
    call.toolArgsPreview = "command: printf 'a\\tb' \xE2\x80\xAE done";
    EXPECT_EQ(ToolCallRowModel::of(call).argsPreview.toStdString(), "command: printf 'a\\tb' \\u{202E} done");
    // The placement line is escaped too: the work folder's last path component, here a hostile
    // name, appears in its shown form after "contained ·".
    ToolCallRowModel row;
    row.result = QString::fromStdString("exit_code: 0\nran: inside the sandbox, work folder /w/" +
                                        hostileNames()[2].bytes + "\nstdout:\n");
    EXPECT_EQ(row.placementText().toStdString(), "contained \u00B7 " + hostileNames()[2].shown);
}

// The cut is at 100 characters: 100 stay whole, and 101 become 100 plus an ellipsis.
TEST(ToolCallRow, PreviewKeepsOneHundredCharactersOnOneLine) {
    EXPECT_EQ(ToolCallRowModel::preview(QString(100, 'a')), QString(100, 'a'));
    EXPECT_EQ(ToolCallRowModel::preview(QString(101, 'a')), QString(100, 'a') + QStringLiteral("\u2026"));
    // Newlines become single spaces, including a trailing one, so "exit_code: 0\nok\n" reads
    // "exit_code: 0 ok ".
    EXPECT_EQ(ToolCallRowModel::preview("exit_code: 0\nok\n"), "exit_code: 0 ok ");
    // Characters, not code units: 100 flags of two code points each stay whole.
    QString flags;
    // Each flag here is two code points and four UTF-16 code units. So 100 flags are 400 code
    // units but 100 characters, and they must stay uncut, while one more character adds the
    // ellipsis.
    for (int i = 0; i < 100; ++i) flags += QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    EXPECT_EQ(ToolCallRowModel::preview(flags), flags);
    EXPECT_EQ(ToolCallRowModel::preview(flags + "x"), flags + QStringLiteral("\u2026"));
}

// How the table reads: executing shows the spinner whatever the result. Without execution, no
// result shows nothing, and an empty result shows a check but no toggle. A toggle appears only
// when the result has text. Either denial wording gives denied, any other "error:" gives failed,
// and exit code 0 gives a check while any other code, including -1 and signal exits, gives failed.
TEST(ToolCallRow, TrailingElementAndToggleFollowTheInputs) {
    struct Case {
        bool executing;
        std::optional<QString> result;
        Trailing trailing;
        bool toggle;
    } cases[] = {
        {true, std::nullopt, Trailing::spinner, false},
        {true, QString("done"), Trailing::spinner, true},
        {false, QString(""), Trailing::check, false},
        {false, QString("done"), Trailing::check, true},
        {false, std::nullopt, Trailing::none, false},
        {false, QString("error: the user denied this tool call."), Trailing::denied, true},
        {false, QString("error: command denied by the user via the permission gate"), Trailing::denied, true},
        {false, QString("error: stopped before it finished"), Trailing::failed, true},
        {false, QString("exit_code: 0\nstdout:\nok"), Trailing::check, true},
        {false, QString("exit_code: 1\nstderr:\nno such file"), Trailing::failed, true},
        {false, QString("exit_code: 137 (terminated by signal)"), Trailing::failed, true},
        {false, QString("exit_code: -1\nstderr:\nerror: posix_spawn failed"), Trailing::failed, true},
    };
    for (const auto& c : cases) {
        // A fresh row per case keeps one case's fields from leaking into the next.
        ToolCallRowModel row;
        row.toolName = "execute_bash";
        row.isExecuting = c.executing;
        row.result = c.result;
        EXPECT_EQ(row.trailing(), c.trailing);
        EXPECT_EQ(row.hasToggle(), c.toggle);
    }
}

// The app's own work folders go by whose they are, never by their id, and a
// call that names /tmp says that this /tmp is the chat's (or job's) own.
TEST(ToolCallRow, PlacementNamesTheWorkFolderAndTheOwnTmp) {
    // The chat folder's last component is an id, and the job folder's is the same id with a "job-"
    // prefix. Placement must name them as "this chat's" or "this job's" work folder, never by the
    // id. Any other folder shows its last component, as "shop".
    const std::string chatFolder = "/d/work/6f1c2a4e-0b7d-4c51-9a3e-2f8d1e0c7b95";
    const std::string jobFolder = "/d/work/job-6f1c2a4e-0b7d-4c51-9a3e-2f8d1e0c7b95";
    // Builds a successful sandboxed result whose second line names the given folder.
    auto contained = [](const std::string& folder) {
        return QString::fromStdString("exit_code: 0\nran: inside the sandbox, work folder " + folder + "\nstdout:\nok");
    };
    // What the cases show: /tmp counts only as a whole path component in the header ("/tmpfiles"
    // and "/home/u/tmp" do not), and ofJob picks the chat or job wording. A denied call gets no
    // placement. A run outside the sandbox says only that, with no /tmp note even when the header
    // names /tmp. Without a "ran:" line the /tmp note stands alone.
    struct Case {
        QString header, result;
        bool ofJob;
        QString placement;
    } cases[] = {
        {"ls", contained(chatFolder), false, QStringLiteral("contained \u00B7 this chat's work folder")},
        {"ls", contained(jobFolder), true, QStringLiteral("contained \u00B7 this job's work folder")},
        {"ls", contained("/home/u/code/shop"), false, QStringLiteral("contained \u00B7 shop")},
        {"echo hi > /tmp/out.txt", contained(chatFolder), false,
         QStringLiteral("contained \u00B7 this chat's work folder \u00B7 /tmp is this chat's own")},
        {"sh /tmp/run.sh", contained(jobFolder), true,
         QStringLiteral("contained \u00B7 this job's work folder \u00B7 /tmp is this job's own")},
        {"/tmp/run.sh", "ok: wrote 12 bytes to /tmp/run.sh", false, "/tmp is this chat's own"},
        {"/tmp/run.sh", "ok: wrote 12 bytes to /tmp/run.sh", true, "/tmp is this job's own"},
        {"touch /tmp/x", "error: the user denied this tool call.", true, ""},
        {"/tmpfiles/a.txt", "ok: wrote 1 bytes", false, ""},
        {"/home/u/tmp/a.txt", "ok: wrote 1 bytes", false, ""},
        {"cat /tmp/x", "exit_code: 0\nran: outside the sandbox, with full access to the files", false,
         "outside the sandbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.toStdString() + " | " + c.result.toStdString());
        ToolCallRowModel row;
        row.toolName = "Bash";
        row.argsPreview = c.header;
        row.result = c.result;
        // ofJob is set per case: the same header and result read as the chat's or the job's own
        // /tmp depending on it.
        row.ofJob = c.ofJob;
        EXPECT_EQ(row.placementText(), c.placement);
    }
}

// A command's row says how it ended and where it ran, from its result alone
// (so a row read back from the store says the same).
TEST(ToolCallRow, ExitCodeAndPlacementComeFromTheResult) {
    // exitText is "exit N" only for a non-zero code, and the "(terminated by signal)" suffix is
    // dropped, so 143 gives "exit 143". In these cases a "ran:" line counts only as the result's
    // second line. The same words later in the output, as in the stored row, set neither placement
    // nor ranOutside. The clone results show the "ran:" line is read after an "ok:" or "error:"
    // first line too, not only after exit_code.
    struct Case {
        QString result;
        QString exit, placement;
        bool outside;
    } cases[] = {
        {"exit_code: 2\nran: inside the sandbox, work folder /home/u/code/shop\nstderr:\nls: x: No such file",
         "exit 2", QStringLiteral("contained \u00B7 shop"), false},
        {"exit_code: 0\nran: outside the sandbox, with full access to the files\nstdout:\nhi", "",
         "outside the sandbox", true},
        {"exit_code: 143 (terminated by signal)\nran: outside the sandbox, with full access to the files", "exit 143",
         "outside the sandbox", true},
        // Saved before rows said where they ran; output that only looks like the line.
        {"exit_code: 1\nstdout:\nran: outside the sandbox, with full access to the files", "exit 1", "", false},
        {"ok: wrote 3 bytes to a.txt", "", "", false},
        // The repository clone runs git of the app's own and says where too.
        {"ok: cloned https://github.com/o/p \u2192 /d/repos/o-p\nran: inside the sandbox, work folder /d/work/c1",
         "", QStringLiteral("contained \u00B7 c1"), false},
        {"error: git_clone_repo clone failed \u2014 git exited 128\nran: outside the sandbox, with full access to "
         "the files\nfatal: not found",
         "", "outside the sandbox", true},
        {"error: not run", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.toStdString());
        ToolCallRowModel row;
        row.toolName = "execute_bash";
        row.result = c.result;
        EXPECT_EQ(row.exitText(), c.exit);
        EXPECT_EQ(row.placementText(), c.placement);
        EXPECT_EQ(row.ranOutside(), c.outside);
    }
}

// A co-work step that failed shows the same row, and its words say so.
TEST(ToolCallRow, ACoWorkStepThatFailedSaysSoWithItsExitCode) {
    // Each step holds a tool name, its arguments and its result. stepWords labels a step "failed"
    // or "ran" from its exit code. stepRow turns a step into a message that of() reads, so a
    // co-work step gets the same trailing mark and exit text as a chat row.
    Dispatch job;
    job.steps = {{"Bash", "command: false", "exit_code: 1\nran: outside the sandbox, with full access to the files"},
                 {"Bash", "command: true", "exit_code: 0\nran: outside the sandbox, with full access to the files"}};
    EXPECT_EQ(DispatchResultModel::stepWords(job, 0), QStringLiteral("failed \u00B7 exit code 1"));
    EXPECT_EQ(DispatchResultModel::stepWords(job, 1), QStringLiteral("ran \u00B7 exit code 0"));
    const auto failed = ToolCallRowModel::of(DispatchResultModel::stepRow(job.steps[0]));
    EXPECT_EQ(failed.trailing(), Trailing::failed);
    EXPECT_EQ(failed.exitText(), "exit 1");
    EXPECT_EQ(ToolCallRowModel::of(DispatchResultModel::stepRow(job.steps[1])).trailing(), Trailing::check);
}

// The whole result fades in on an ease-out of 0.15 s, and out again with
// its words before it goes.
TEST(ToolCallRow, TheViewTogglesBetweenPreviewAndWholeResult) {
    // qtApp makes sure a Qt application exists before any widget is built. The MotionClock lets
    // the test move animation time by hand, so presence values can be checked exactly.
    qtApp();
    MotionClock motion;
    ToolCallRowModel model;
    model.toolName = "execute_bash";
    model.argsPreview = "ls -la";
    model.isExecuting = true;
    InlineToolCallView view(model);
    view.resize(500, 80);
    view.show();
    // While executing with no result there is nothing to expand, so the toggle button stays
    // hidden.
    EXPECT_TRUE(view.showsSpinner());
    EXPECT_FALSE(view.showsCheck());
    EXPECT_TRUE(view.toggleButton()->isHidden());

    // setModel takes the new inputs into the same view. The collapsed label then shows the
    // one-line preview, with the newline turned into a space.
    model.isExecuting = false;
    model.result = QString("exit_code: 0\nline two");
    view.setModel(model);
    EXPECT_FALSE(view.showsSpinner());
    EXPECT_TRUE(view.showsCheck());
    EXPECT_EQ(view.previewLabel()->text(), "exit_code: 0 line two");
    EXPECT_TRUE(view.resultText()->isHidden());

    // Expanding swaps the label for "Hide result" and shows the full text as plain text, so markup
    // in tool output is never rendered.
    QTest::mouseClick(view.toggleButton(), Qt::LeftButton);
    EXPECT_TRUE(view.isExpanded());
    EXPECT_EQ(view.previewLabel()->text(), "Hide result");
    EXPECT_FALSE(view.resultText()->isHidden());
    EXPECT_EQ(view.resultText()->text(), "exit_code: 0\nline two");
    EXPECT_EQ(view.resultText()->textFormat(), Qt::PlainText);
    // 75 ms is half of the 0.15 s fade, so presence must equal the ease-out curve at 0.075. runFor
    // then finishes the fade before the next step.
    motion.advanceMs(75);
    EXPECT_NEAR(view.resultPresence().value(), MotionCurve::easeOut(0.15).at(0.075), 1e-9);
    motion.runFor(0.15);

    // New inputs keep the expansion; an empty result has nothing to expand.
    view.setModel(model);
    EXPECT_TRUE(view.isExpanded());
    // An empty result collapses the row, but the text stays visible with its old words while it
    // fades. Only after the full 0.15 s is it hidden, with the toggle. The check remains because
    // an empty result, unlike no result, still ends with a check.
    model.result = QString();
    view.setModel(model);
    EXPECT_FALSE(view.isExpanded());
    EXPECT_FALSE(view.resultText()->isHidden()) << "fading out";
    EXPECT_EQ(view.resultText()->text(), "exit_code: 0\nline two");
    motion.runFor(0.15);
    EXPECT_TRUE(view.resultText()->isHidden());
    EXPECT_TRUE(view.toggleButton()->isHidden());
    EXPECT_TRUE(view.showsCheck());
}

} // namespace
} // namespace vivirov::test
