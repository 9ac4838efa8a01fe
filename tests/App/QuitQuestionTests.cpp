// Closing the window while work runs says what will stop and asks first:
// Keep Working keeps the window and the work, Quit lets both go. With
// nothing running the window closes without a word.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include "VivirovVizivurad/Core/Code/CodeTerminalModel.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Dispatch/QuitWarning.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Views/App/MainWindow.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/ClickThrough.h"
#include "tests/support/WebEngineApp.h"

namespace vivirov::test {
namespace {

// Builds a dispatch with only its objective and status set, so each case in the text test below
// stays a single call.
Dispatch job(const std::string& objective, Dispatch::Status status) {
    Dispatch made;
    made.objective = objective;
    made.status = status;
    return made;
}

// The text is built from plain lists, with no window involved. An empty summary gives no value at
// all, and that is what lets a close go through without a question. Runs of whitespace and the
// trailing newline in an objective fold to single spaces, so "Summarise the  logs\n" is shown as
// "Summarise the logs". The terminal command folds the same way, so "make  -j8" is shown as "make
// -j8".
TEST(QuitWarning, NamesWhatWouldStopAndIsSilentWhenNothingRuns) {
    using S = Dispatch::Status;
    EXPECT_FALSE(QuitWarning::text({}).has_value());
    EXPECT_EQ(QuitWarning::text({.jobs = {job("Summarise the  logs\n", S::running)}}),
              QStringLiteral("1 co-work job will stop:\n\u2022 Summarise the logs (running)"));
    EXPECT_EQ(QuitWarning::text({.answers = {"the chat"}}),
              QStringLiteral("The answer being written in the chat will stop where it is."));
    EXPECT_EQ(QuitWarning::text({.answers = {"the chat"}, .tools = {"Run Command"}, .terminalCommand = "make  -j8"}),
              QStringLiteral("The answer being written in the chat will stop where it is.\n"
                             "The running Run Command call will stop.\nThe terminal's command will stop: make -j8"));
    // Five jobs are made: the first is running and the other four are queued, and a queued job is
    // shown as "(waiting)". Job 3's objective is 80 characters long and is expected to be cut to
    // 59 of them plus one closing mark. Only three jobs are listed, so 5 - 3 gives "and 2 more",
    // and the answer line follows straight after the list.
    std::vector<Dispatch> five;
    for (int i = 1; i <= 5; ++i) five.push_back(job("job " + std::to_string(i), i == 1 ? S::running : S::queued));
    five[2].objective = std::string(80, 'x');
    const QString many = *QuitWarning::text({.jobs = five, .answers = {"the chat"}});
    EXPECT_TRUE(many.startsWith(QStringLiteral("5 co-work jobs will stop:\n\u2022 job 1 (running)\n\u2022 job 2 (waiting)\n")))
        << many.toStdString();
    EXPECT_TRUE(many.contains(QString(59, QLatin1Char('x')) + QChar(0x2026) + QStringLiteral(" (waiting)")))
        << "a long task is cut";
    EXPECT_TRUE(many.contains(QStringLiteral("\u2022 and 2 more\nThe answer being written")));
}

class QuitQuestion : public TurnFixture {
protected:
    // Order matters here: the web app starts first, and the config home points into the temporary
    // folder before build() makes anything that reads settings. The window is attached to the
    // controller before it is shown at a fixed size.
    QuitQuestion() {
        webApp();
        env.set("XDG_CONFIG_HOME", dir.file("config"));
        build();
        window = std::make_unique<MainWindow>(router);
        window->attachController(*vm);
        window->resize(1280, 860);
        window->show();
    }
    // Cancels every dispatch and waits until none is active, and only then destroys the window and
    // then the controller. This keeps a job from reporting to objects that are already gone.
    ~QuitQuestion() override {
        vm->dispatchManager().cancelAll();
        EXPECT_TRUE(qtWaitUntil([&] { return vm->dispatchManager().active().empty(); }));
        window.reset();
        vm.reset();
    }

    // Answers the next question with the button `answer`, clicked where it
    // shows, and keeps what the question said.
    void answerWith(const QString& answer) {
        // said is cleared first, so a question that never appears leaves it empty; the first close
        // in the test relies on this.
        said.clear();
        // close() and the Ctrl+Q press block inside the message box's own event loop, so the
        // answer has to come from a timer that fires inside that loop. It polls every 10 ms.
        // Because it is parented to the window, it goes away with the window even if no question
        // ever comes.
        auto* poll = new QTimer(window.get());
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Ticks that find no visible modal box do nothing. The text and the informative text
            // are joined with a newline, which is why the expected strings begin "Quit while work
            // is running?\n".
            if (!box || !box->isVisible()) return;
            said = box->text() + QLatin1Char('\n') + box->informativeText();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer) {
                    // Deleting the poll before the click means each answerWith answers exactly one
                    // question; the next answer needs a new call.
                    poll->deleteLater();
                    EXPECT_TRUE(clickAtCentre(button)) << coveredBy(button);
                }
        });
        poll->start(10);
    }

    // Declared before window, so the router is destroyed after the window that was built over it.
    NavigationRouter router;
    std::unique_ptr<MainWindow> window;
    // What the last question showed, as its text and informative text joined by a newline.
    QString said;
};

// With nothing running, close() returns true and said stays empty. The window is then shown again
// for the cases that follow.
TEST_F(QuitQuestion, ClosingWithAJobRunningSaysItWillStopAndKeepsItUnlessTheUserQuits) {
    EXPECT_TRUE(window->close()) << "nothing runs: no question";
    EXPECT_TRUE(said.isEmpty());
    window->show();

    // A stream that stalls keeps the chat backend busy while a job is enqueued. The wait makes
    // sure the job is really active before close() is tried.
    enqueue(sseStream({sseContent("Thinking about it for a long while. ")}).stallAfter(60));
    vm->dispatchManager().enqueue("Index the build logs");
    ASSERT_TRUE(qtWaitUntil([&] { return !vm->dispatchManager().active().empty(); }));

    answerWith(QStringLiteral("Keep Working"));
    // Answering Keep Working makes close() return false; the window stays visible and the job
    // stays active.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(said.startsWith(QStringLiteral("Quit while work is running?\n1 co-work job will stop:\n\u2022 Index the build logs")))
        << said.toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(vm->dispatchManager().active().empty()) << "the job goes on";

    // Answering Quit makes close() return true, and the non-empty said shows that the question was
    // asked a second time.
    answerWith(QStringLiteral("Quit"));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(said.isEmpty());
}

// Ctrl+Q, pressed as a person does, asks while an answer streams and while
// the terminal runs a command, naming each; Keep Working keeps both.
TEST_F(QuitQuestion, CtrlQAsksWhileAnAnswerStreamsOrACommandRunsNamingThem) {
    // The key goes to whichever widget has focus, as a real press would, and falls back to the
    // window when nothing has focus.
    const auto pressCtrlQ = [&] {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : window.get(), Qt::Key_Q, Qt::ControlModifier);
    };
    enqueue(sseStream({sseContent("Thinking about it for a long while. ")}).stallAfter(60));
    vm->setInput("Tell me a long story");
    vm->send();
    ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().isStreaming(); }));
    // The terminal is reached through the content view's code workspace, the same model the code
    // screen drives.
    CodeTerminalModel& terminal = window->findChild<ContentView*>()->codeWorkspace().terminal();
    terminal.setInput("sleep 30");
    terminal.run();
    ASSERT_TRUE(qtWaitUntil([&] { return terminal.running(); }));

    answerWith(QStringLiteral("Keep Working"));
    pressCtrlQ();
    EXPECT_TRUE(said.contains(QStringLiteral("The answer being written in the chat will stop where it is.")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("The terminal's command will stop: sleep 30"))) << said.toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(vm->chatContext().isStreaming()) << "the answer goes on";

    // The command is killed and its end is awaited before the second press. So the second question
    // names the streaming answer but not the terminal, and answering Quit hides the window.
    terminal.kill();
    ASSERT_TRUE(qtWaitUntil([&] { return !terminal.running(); }));
    answerWith(QStringLiteral("Quit"));
    pressCtrlQ();
    EXPECT_FALSE(said.contains(QStringLiteral("terminal"))) << said.toStdString();
    EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace vivirov::test
