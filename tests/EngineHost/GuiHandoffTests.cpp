// Waits of worker threads on the GUI thread: the answer comes when the GUI
// loop turns, a stop or the app's quit ends the wait without one, and an
// answer that comes after the waiter gave up goes nowhere.
#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <future>
#include <thread>

#include "VivirovVizivurad/Core/EngineHost/GuiHandoff.h"
#include "tests/support/ChildTest.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using Reply = std::function<void(int)>;

// Runs `wait` on a worker while the GUI loop turns; returns its result.
std::optional<int> fromWorker(const std::function<std::optional<int>()>& wait) {
    auto answer = std::async(std::launch::async, wait);
    EXPECT_TRUE(qtWaitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
}

TEST(GuiHandoff, AnswersComeFromTheGuiThreadAtOnceOrLater) {
    qtApp();
    const auto gui = QThread::currentThread();
    EXPECT_EQ(fromWorker([&] {
                  return GuiHandoff::await<int>([&](Reply reply) { reply(QThread::currentThread() == gui ? 1 : 0); });
              }),
              1);
    // A reply the GUI thread gives in a later turn of its loop.
    EXPECT_EQ(fromWorker([] {
                  return GuiHandoff::await<int>([](Reply reply) { QTimer::singleShot(5, [reply] { reply(7); }); });
              }),
              7);
    // On the GUI thread nothing waits: only an answer given at once counts.
    EXPECT_EQ(GuiHandoff::await<int>([](Reply reply) { reply(3); }), 3);
    bool later = false;
    EXPECT_EQ(GuiHandoff::await<int>([&](Reply reply) {
                  QTimer::singleShot(0, [reply, &later] {
                      reply(4);
                      later = true;
                  });
              }),
              std::nullopt);
    EXPECT_TRUE(qtWaitUntil([&] { return later; }));
}

TEST(GuiHandoff, AStopEndsTheWaitAndALateAnswerIsDropped) {
    qtApp();
    std::stop_source stop;
    Reply held;
    auto answer = std::async(std::launch::async, [&] {
        return GuiHandoff::await<int>([&](Reply reply) { held = reply; }, stop.get_token());
    });
    ASSERT_TRUE(qtWaitUntil([&] { return held != nullptr; }));
    // The GUI thread keeps the reply and does not answer: the stop ends the wait.
    stop.request_stop();
    EXPECT_EQ(answer.get(), std::nullopt);
    held(9); // goes nowhere
}

// The GUI loop has ended (the user quit) and the GUI thread joins a worker
// that waits for it: the quit ends the wait. Run in a child process, since
// a quit lasts for the rest of the process.
TEST(GuiHandoff, AfterTheQuitNoWaitHoldsUpAJoin) {
    if (isChildTest("GuiHandoff.AfterTheQuitNoWaitHoldsUpAJoin")) {
        qtApp();
        std::atomic<bool> posted{false};
        std::optional<bool> ran;
        std::thread worker([&] {
            ran = GuiHandoff::run([&] { posted = true; });
            // Later waits end at once.
            EXPECT_EQ(GuiHandoff::await<int>([](Reply reply) { reply(1); }), std::nullopt);
        });
        // The loop no longer turns; the GUI thread quits and joins.
        GuiHandoff::closeForQuit();
        worker.join();
        EXPECT_EQ(ran, false);
        EXPECT_FALSE(posted.load());
        return;
    }
    const ProcessRunResult run = runChildTest("GuiHandoff.AfterTheQuitNoWaitHoldsUpAJoin", {});
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << "the join waited for a GUI turn that never came";
    EXPECT_EQ(run.exitStatus, 0) << run.stdoutData << run.stderrData;
    EXPECT_NE(run.stdoutData.find("[  PASSED  ] 1 test"), std::string::npos) << run.stdoutData;
}

} // namespace
} // namespace vivirov::test
