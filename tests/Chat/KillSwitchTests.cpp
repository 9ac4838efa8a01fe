/*
 * Tests the controller's kill switch, the saving of assistant rows to the chat archive, and model
 * hot-swapping, each on a controller built over fake services. The idle test stops with nothing
 * running. The transcript test saves rows and then polls the archive file until the store's queue
 * has written them. The swap test drives refusal, failure, success and re-selection in a fixed
 * order, and each step relies on the path and swap count left by the one before. The kill-switch
 * test first sets up a waiting permission card, a shell command and two co-work jobs, then checks
 * that one `hardStop` ends them all and that a later send still works.
 */
#include <gtest/gtest.h>


#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>

#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/Store/ChatArchive.h"
#include "tests/Chat/BuiltController.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

const std::string kStopped = "\xE2\x96\xA0 hard-stopped (kill switch)";
const std::string kKillLine = "[vivirov] KILL SWITCH engaged \xE2\x80\x94 generation cancelled (session torn down by "
                              "the cancelled task on its own actor)\n";


using KillSwitchIdle = BuiltController;

TEST_F(KillSwitchIdle, WithNothingRunningStillReportsAndResetsTheMeter) {
    // Feeds the shared meter a token, so the reset after the stop has something to clear.
    SwarmOrchestrator::shared().noteToken("some tokens");
    StderrCapture err;
    vm->hardStop();
    EXPECT_EQ(vm->lastStats(), kStopped);
    EXPECT_EQ(countOf(err.text(), kKillLine), 1u);
    // The meter's reset is waited for by turning the event loop, so it may land after `hardStop`
    // has returned.
    EXPECT_EQ(qtWaitUntil([] { return SwarmOrchestrator::shared().tps() == 0; }), true);
    EXPECT_FALSE(vm->anyStreaming());
}

using SingleTranscript = BuiltController;

// The archive's rows once `count` have been written by the store's queue.
std::optional<ChatArchive> archiveWith(const std::string& path, size_t count) {
    // Stays empty while the file is missing or does not decode; the poll then keeps going.
    std::optional<ChatArchive> archive;
    const bool written = qtWaitUntil([&] {
        std::ifstream in(path);
        std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        archive = ChatArchive::decode(json);
        return archive && archive->messages.size() >= count;
    });
    // On a timeout the last decode, possibly empty, is still returned, so callers assert on it.
    EXPECT_TRUE(written) << path << " never held " << count << " messages";
    return archive;
}

TEST_F(SingleTranscript, EachSaveIsANewRowOfTheActiveSessionAndShowsTheFinishedArtifact) {
    auto row = [&](std::string content) {
        ChatMessage message;
        message.id = UUID::random();
        message.role = Role::assistant;
        message.content = std::move(content);
        const UUID id = message.id;
        vm->appendTranscriptMessage(std::move(message));
        return id;
    };
    const UUID empty = row("");
    const UUID page = row("Here:\n```html\n<p>hi</p>\n```\n");
    vm->persistAssistant(empty);           // nothing for an empty text
    vm->persistAssistant(UUID::random());  // nor for a row that is not there
    vm->persistAssistant(page);
    vm->persistAssistant(page);            // saved twice: two rows, two ids

    // Waits for two rows because only the two saves of `page` should write anything.
    const auto archive = archiveWith(dir.file("chat-history.json"), 2);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->messages.size(), 2u);
    EXPECT_NE(archive->messages[0].id, archive->messages[1].id);
    for (const auto& saved : archive->messages) {
        EXPECT_EQ(saved.sessionID, vm->activeSessionID());
        EXPECT_EQ(saved.role, "assistant");
        // Each save writes a row with a fresh id, not the transcript row's own id.
        EXPECT_NE(saved.id, page);
    }
    EXPECT_TRUE(archive->sessions.empty()) << "the archive's sessions are not the controller's to add";

    // The html fence in the saved text is what makes this finished artifact the current one.
    ASSERT_TRUE(vm->currentArtifact());
    EXPECT_EQ(vm->currentArtifact()->kind, ArtifactKind::html);
    EXPECT_FALSE(vm->currentArtifact()->isStreaming);
}

using ModelSwap = BuiltController;

TEST_F(ModelSwap, RefusesOrSwapsAndReportsTheEnginesStatus) {
    std::vector<std::string> statuses;
    QObject::connect(vm.get(), &QuintoraViewModel::engineStatusChanged,
                     [&] { statuses.push_back(vm->engineStatus()); });
    auto swaps = [&] {
        size_t n = 0;
        // Counts the engine's swap log entries, so the test can tell a swap the engine ran from a
        // request that was refused or ignored.
        for (const auto& entry : services.log->snapshot()) n += entry.starts_with("inproc.swap");
        return n;
    };
    const std::string original = vm->currentModelPath();

    // The configured file was never reported loaded: nothing counts as loaded yet.
    EXPECT_EQ(vm->loadedModelPath(), "");

    // A streaming turn on either pillar keeps its engine.
    for (PillarContext* pillar : {&vm->chatContext(), &vm->coworkContext()}) {
        // While either pillar streams, `swapModel` returns without starting, so `isSwapping` stays
        // false.
        pillar->setStreaming(true);
        vm->swapModel(dir.file("other.gguf"));
        EXPECT_FALSE(vm->isSwapping());
        pillar->setStreaming(false);
    }

    // A missing file ends the swap with the engine's text; the path stays.
    vm->swapModel(dir.file("missing.gguf"));
    // The swap runs asynchronously: it is already under way when `swapModel` returns, and it ends
    // later.
    EXPECT_TRUE(vm->isSwapping());
    ASSERT_TRUE(qtWaitUntil([&] { return !vm->isSwapping(); }));
    EXPECT_EQ(vm->engineStatus(), "model GGUF not found");
    EXPECT_EQ(vm->currentModelPath(), original);

    // Success, with a second swap asked for meanwhile ignored.
    const std::string next = dir.file("next.gguf");
    // A file holding only these four bytes is enough here for the swap to succeed.
    std::ofstream(next) << "GGUF";
    statuses.clear();
    StderrCapture err;
    vm->swapModel(next);
    // Asked for while the first swap still runs, so it is dropped: no status of its own appears
    // and the swap count rises by only one.
    vm->swapModel(dir.file("missing.gguf"));
    ASSERT_TRUE(qtWaitUntil([&] { return !vm->isSwapping(); }));
    EXPECT_EQ(statuses, (std::vector<std::string>{"loading\xE2\x80\xA6", "loading next.gguf\xE2\x80\xA6", "ready"}));
    EXPECT_EQ(vm->currentModelPath(), next);
    // Two swaps, the missing file and `next.gguf`; the refusals while streaming and the ignored
    // request add none.
    EXPECT_EQ(swaps(), 2u);
    EXPECT_EQ(countOf(err.text(), "[vivirov] hot-swapped model \xE2\x86\x92 next.gguf\n"), 1u);
    EXPECT_EQ(vm->loadedModelPath(), next);

    // The file the engine runs: back to the chat route, nothing else.
    statuses.clear();
    // Choosing the model already loaded only sends the route back to chat; no status changes and
    // no swap runs.
    vm->setRoute(QuintoraViewModel::Route::models);
    vm->swapModel(next);
    EXPECT_EQ(vm->route(), QuintoraViewModel::Route::chat);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(swaps(), 2u);
}

// An agentic turn in ask mode whose two parallel shell calls wait on the
// executor's cards, a shell command of the executor, a running and a queued
// co-work job: the kill switch ends them all at once.
class KillSwitch : public TurnFixture {};

TEST_F(KillSwitch, EndsEveryTurnProcessRequestAndJobAndTheNextSendWorks) {
    auto& vm = build();
    vm.setAgentMode(AgentMode::agent);
    vm.setPermissionMode(QuintoraViewModel::PermissionMode::ask);

    std::mutex jobMutex;
    std::condition_variable_any jobEnd;
    vm.dispatchManager().setRunner([&](const Dispatch& job, std::stop_token stop) {
        std::unique_lock lock(jobMutex);
        // The predicate is never true, so the runner blocks until its stop token is requested; it
        // then posts its cancellation to the GUI thread.
        jobEnd.wait(lock, stop, [] { return false; });
        postToGui([&vm, id = job.id] {
            vm.dispatchManager().update(id, [](Dispatch& d) {
                d.status = Dispatch::Status::cancelled;
                d.activity = "Cancelled";
            });
        });
    });
    vm.dispatchManager().enqueue("running job");
    // Waiting until the first job runs makes sure the second one stays queued.
    ASSERT_TRUE(qtWaitUntil([&] { return vm.dispatchManager().runningID().has_value(); }));
    vm.dispatchManager().enqueue("queued job");

    const std::string first = workFile("first-ran"), second = workFile("second-ran");
    enqueue(sseStream({sseToolCall(0, "c1", "execute_bash", json::dump(json::Value{{"command", "touch " + first}})),
                       sseToolCall(1, "c2", "execute_bash", json::dump(json::Value{{"command", "touch " + second}})),
                       sseFinish("tool_calls", 5, 5)}));
    vm.setInput("run both");
    vm.send();
    // The loop asks once per call, one call at a time: the first card waits.
    ASSERT_TRUE(qtWaitUntil([&] { return vm.pendingCommand().has_value(); }));
    ASSERT_EQ(vm.permissionGate().waitingCount(), 1u);

    const std::string pidFile = dir.file("sleep.pid");
    // `echo $$` records the shell's pid, and `exec` keeps that pid for `sleep`; the test then uses
    // it as the process-group id.
    auto sleeper = std::async(std::launch::async, [&] {
        return vm.toolExecutor().registry().runBash("echo $$ > " + pidFile + "; exec sleep 30", 0);
    });
    int pgid = 0;
    ASSERT_TRUE(qtWaitUntil([&] { return (std::ifstream(pidFile) >> pgid) && pgid > 0; }));

    StderrCapture err;
    vm.hardStop();
    // These effects are checked right after `hardStop`, without turning the event loop.
    EXPECT_FALSE(vm.pendingCommand().has_value());
    EXPECT_EQ(vm.permissionGate().waitingCount(), 0u);
    EXPECT_FALSE(vm.anyStreaming());
    EXPECT_EQ(vm.lastStats(), kStopped);
    EXPECT_EQ(vm.dispatchManager().dispatches()[0].status, Dispatch::Status::cancelled) << "the queued job";

    ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(sleeper.get().signaled);
    // `kill` with a negative id and signal 0 fails with ESRCH once no process of that group is
    // left.
    EXPECT_TRUE(qtWaitUntil([&] { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }));
    EXPECT_TRUE(qtWaitUntil([&] { return vm.dispatchManager().active().empty(); })) << "the running job";
    // Refused requests run nothing, also once the stopped turn has wound down.
    qtWaitUntil([] { return false; }, 300);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_FALSE(vm.pendingCommand().has_value());
    // Exactly one kill line is logged, however many things were stopped.
    EXPECT_EQ(countOf(err.text(), kKillLine), 1u);

    // A fresh scripted reply, so the next turn shows the controller takes sends again after the
    // stop.
    enqueue(sseStream({sseContent("Back again."), sseFinish("stop", 1, 1)}));
    vm.setInput("again");
    vm.send();
    ASSERT_TRUE(turnEnded(vm.chatContext()));
    EXPECT_EQ(rowTexts(vm.chatContext()).back(), "assistant:Back again.");
}

} // namespace
} // namespace vivirov::test
