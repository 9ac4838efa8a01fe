// In-process chat on a live DeepSeek-V4 engine (the tiny test model): text
// reaches the GUI thread at most once a frame of a fake clock and whole, a
// stalled GUI thread loses pieces only from the stream, and the host's jobs
// reach the scheduler with their lane, deadline and throttle.
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "VivirovVizivurad/Core/EngineHost/DerevududuvProvider.h"
#include "tests/EngineGateway/HostFixture.h"
#include "tests/EngineV2/EngineV2Harness.h"
#include "tests/VMEngine/QwenModel.h"
#include "tests/support/DeepSeekV4Fixture.h"
#include "tests/support/DeepSeekV4Packs.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/StuckTest.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

using Kind = VizivuradEngine::ResolvedModel::Kind;
using Path = VizivuradEngine::EnginePath;

// One tiny DeepSeek-V4 model for the binary.
const DeepSeekV4Model& deepSeekModel() {
    // Allocated with new and never freed, so the folder stays for the whole process. As
    // function-local statics, it and the model below are built once, on the first call, even if
    // several threads make that first call together.
    static TempDir* dir = new TempDir();
    // The lambda runs once: it writes the model file into the shared folder, then writes its packs
    // into an "om2" subfolder of the same folder.
    static DeepSeekV4Model* model = [] {
        auto* m = new DeepSeekV4Model(writeDeepSeekV4Model(dir->path(), "zov4-test"));
        std::filesystem::create_directories(dir->path() + "/om2");
        writeDeepSeekV4Packs(*m, dir->path() + "/om2");
        return m;
    }();
    return *model;
}

// Finds the packs folder as a sibling of the model file. This matches the folder written above
// only while the model file lies directly in the temp folder. Calling it also builds the model if
// nothing has built it yet.
std::string om2Dir() { return std::filesystem::path(deepSeekModel().path()).parent_path().string() + "/om2"; }

class LiveDeepSeek : public HostFixture {
protected:
    // The base SetUp runs first so its gate clearing comes before the variables set here, and
    // ScopedEnv restores them all when the test ends.
    void SetUp() override {
        HostFixture::SetUp();
        // A small wired expert ring: as root the default would really be locked.
        env.set("VEZEV_OM2_DIR", om2Dir()).set("VIVIROV_UVM_RING_MB", "4");
    }
    // With bench false, VIVIROV_SKIP_TPS is set before the host exists. With bench true it stays
    // cleared by the base SetUp. resolve must be assigned before makeHost, because makeHost copies
    // it into the engine's services.
    void bootDeepSeek(bool bench = false, int ringCapacity = 8192) {
        if (!bench) env.set("VIVIROV_SKIP_TPS", "1");
        resolve = [](const auto&) { return resolvedAs(Kind::deepseek4GGUF, deepSeekModel().path()); };
        makeHost(ringCapacity);
        bootstrapAndSettle();
        // A failed ASSERT here returns only from this helper, not from the test that called it.
        ASSERT_EQ(host->activeEnginePath(), Path::deepseek4GGUF);
    }

    struct Streamed {
        std::string returned;
        std::vector<std::string> pieces;
        // Parallel to pieces: at[k] is the fake-clock time at which pieces[k] arrived.
        std::vector<uint64_t> at; // fake time of each onPiece call
    };
    // Streams on a worker while the test thread turns the GUI loop and moves
    // the fake clock a quarter frame at a time.
    Streamed stream(const std::string& prompt, std::stop_token cancel = {}) {
        Streamed s;
        std::atomic<bool> finished{false};
        // The worker writes s without a lock. The test thread reads s only after join, and join
        // makes those writes visible.
        std::thread worker([&] {
            s.returned = host->streamChatText(
                prompt,
                [&](const std::string& piece) {
                    s.pieces.push_back(piece);
                    s.at.push_back(clock.uptimeNanos());
                },
                cancel);
            finished = true;
        });
        // The test thread keeps turning the GUI loop, so pieces posted there can reach onPiece
        // while the worker blocks inside streamChatText.
        runUntil(finished);
        worker.join();
        return s;
    }
    // Each pass moves the fake clock a quarter frame and then turns the GUI loop for a short
    // real-time slice, because the predicate never holds. So four passes make one frame of fake
    // time. The real-time deadline turns a hung stream into a stuck-test failure.
    void runUntil(const std::atomic<bool>& finished) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!finished) {
            if (std::chrono::steady_clock::now() > deadline) endStuckTest("the stream did not finish within 120 s");
            clock.advance(VizivuradEngine::uiFrameNanos / 4);
            qtWaitUntil([] { return false; }, 1);
        }
    }
};

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
}

// Only changes of phase are recorded, so repeated telemetry signals in the same phase add nothing
// to the list.
TEST_F(LiveDeepSeek, ChatTextReachesTheGuiAtMostOnceAFrameAndWhole) {
    bootDeepSeek();
    std::vector<GenerationPhase> phases;
    QObject::connect(host.get(), &VizivuradEngine::telemetryChanged, [&] {
        const GenerationPhase p = host->telemetry().generationPhase;
        if (phases.empty() || phases.back() != p) phases.push_back(p);
    });
    // The capture starts after boot, so only the chat turn's log lines are checked.
    StderrCapture err;
    const Streamed s = stream("hello there");
    ASSERT_FALSE(s.returned.empty());
    EXPECT_EQ(joined(s.pieces), s.returned);
    // The clock moves only in quarter-frame steps from the test thread. Consecutive deliveries at
    // least one full frame apart show that the throttle held back the pieces that came in between.
    for (size_t k = 1; k < s.at.size(); ++k) EXPECT_GE(s.at[k] - s.at[k - 1], VizivuradEngine::uiFrameNanos);
    EXPECT_EQ(phases, (std::vector<GenerationPhase>{GenerationPhase::thinking, GenerationPhase::generating,
                                                    GenerationPhase::idle}));
    EXPECT_NE(err.text().find("[vm-gateway] generateText: rc="), std::string::npos);
    // With a ring capacity of 8192, no drop line is expected.
    EXPECT_EQ(err.text().find("PHASE7"), std::string::npos);
}

TEST_F(LiveDeepSeek, StalledGuiDropsStreamPiecesButNotTheReturnedText) {
    // A ring capacity of 2, so a GUI thread that does not drain overflows it almost at once.
    bootDeepSeek(false, 2);
    StderrCapture err;
    std::atomic<bool> finished{false};
    Streamed s;
    // No runUntil here: the worker streams while the test thread later blocks on racer.join, so
    // the GUI loop is not turned.
    std::thread worker([&] {
        s.returned = host->streamChatText("hello there", [&](const std::string& p) { s.pieces.push_back(p); });
        finished = true;
    });
    // qtWaitUntil turns the loop only until generation starts. After that the stall begins.
    EXPECT_TRUE(qtWaitUntil([&] { return host->telemetry().generationPhase == GenerationPhase::generating; }))
        << "generation never started";
    // The GUI thread stalls while the clock races ahead: nearly every piece
    // is its own throttle emission, and nobody drains.
    std::thread racer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (int i = 0;; ++i) {
            // The log is searched only every 32 rounds to limit copying. The gateway's
            // generateText line marks the end of generation.
            if (i % 32 == 0 && err.text().find("[vm-gateway] generateText: rc=") != std::string::npos) return;
            if (std::chrono::steady_clock::now() > deadline) endStuckTest("generation did not end within 120 s");
            // A full frame each round, so nearly every piece falls in a frame of its own.
            clock.advance(VizivuradEngine::uiFrameNanos);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    racer.join();
    // The stall is over: turning the loop now lets the worker finish and return.
    runUntil(finished);
    worker.join();
    std::smatch m;
    const std::string log = err.text();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("PHASE7 ring dropped=(\\d+) \\(raise capacity if chronic\\)\n")))
        << s.returned;
    EXPECT_GE(std::stoi(m[1]), 1);
    const std::string delivered = joined(s.pieces);
    // Some pieces were dropped from the stream, yet every delivered piece is still a substring of
    // the full returned text.
    EXPECT_LT(delivered.size(), s.returned.size());
    for (const auto& piece : s.pieces) EXPECT_NE(s.returned.find(piece), std::string::npos);
}

TEST_F(LiveDeepSeek, AStopEndsTheTurnAtOnce) {
    bootDeepSeek();
    std::stop_source stop;
    // The stop is requested before the turn starts, so the token is already stopped when
    // streamChatText receives it.
    stop.request_stop();
    const Streamed s = stream("hello there", stop.get_token());
    // The engine ends within one decode step of the first piece.
    EXPECT_LE(std::count(s.returned.begin(), s.returned.end(), '['), 2);
    EXPECT_EQ(joined(s.pieces), s.returned);
}

TEST_F(LiveDeepSeek, BootstrapBenchesOnceAndPublishesTheResult) {
    // bench true leaves VIVIROV_SKIP_TPS cleared, so bootstrap starts its throughput bench.
    bootDeepSeek(true);
    StderrCapture err;
    // A chat turn while the start-up bench runs waits its turn on the engine.
    const Streamed s = stream("hello there");
    EXPECT_FALSE(s.returned.empty());
    EXPECT_EQ(joined(s.pieces), s.returned);
    // Waits up to 120 s of real time for the placeholder status to be replaced by the bench
    // result.
    ASSERT_TRUE(qtWaitUntil([&] { return host->telemetry().lastBatchStatus != "(not measured)"; }, 120000));
    const std::string status = host->telemetry().lastBatchStatus.toStdString();
    // The separators are UTF-8 byte escapes. The pattern fixes 64 tokens and B=16, and leaves the
    // rate and the duration free, each with two decimals.
    EXPECT_TRUE(std::regex_match(status, std::regex("\\d+\\.\\d\\d TPS \xC2\xB7 64 tok \xC2\xB7 \\d+\\.\\d\\ds \\(B=16\\)")))
        << status;
    EXPECT_EQ(host->telemetry().lastBatchTokens, 64);
    EXPECT_GT(host->telemetry().lastBatchTPS, 0.0);
    // The published status must also appear word for word in the bench's log line.
    EXPECT_NE(err.text().find("[vizivurad-engine] batch TPS: " + status + "\n"), std::string::npos);
    EXPECT_TRUE(host->isMatrixTelemetryRunning());
}

TEST_F(HostFixture, WithoutAnEngineTheStreamSaysSoAndReturnsNothing) {
    // This gate is a ScopedEnv of its own and is restored at the end of the test body, before the
    // fixture's env.
    ScopedEnv gate("VIVIROV_FORCE_SCAFFOLD", "1");
    TempDir dir;
    // Points the gateway at a file name in an empty temp folder. No bootstrap follows, so the
    // engine is never ready.
    makeGateway = [&](const std::string&) { return VMEngineGateway::create(dir.file("unbuildable")); };
    makeHost();
    StderrCapture err;
    int pieces = 0;
    std::string returned = "unset";
    std::thread worker([&] { returned = host->streamChatText("hi", [&](const std::string&) { ++pieces; }); });
    // The error phase is awaited while the GUI loop turns, and the worker is joined only after
    // that.
    ASSERT_TRUE(qtWaitUntil([&] { return host->telemetry().generationPhase == GenerationPhase::error; }));
    worker.join();
    EXPECT_EQ(returned, "");
    EXPECT_EQ(pieces, 0);
    const std::string line = "[vizivurad-engine] streamChatText: engine not ready\n";
    const std::string log = err.text();
    EXPECT_NE(log.find(line), std::string::npos);
    // find equal to rfind: the "not ready" line was logged exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line));
}

// A chat turn of the local provider over a Qwen2 file takes the live
// DeepSeek-V4 engine's chat path: the app's own host streams it.
TEST(LocalProviderOnLiveDeepSeek, QwenTurnStreamsThroughTheLiveEngine) {
    // A plain TEST without the fixture, so it clears the gates and sets the model variables
    // itself. Here SKIP_TPS is set instead of cleared.
    qtApp();
    ScopedEnv env;
    env.set("VEZEV_OM2_DIR", om2Dir()).set("VIVIROV_UVM_RING_MB", "4").set("VIVIROV_SKIP_TPS", "1");
    for (const char* gate : {"VIVIROV_FORCE_SCAFFOLD", "VIVIROV_MULTIPLEXING_GATE", "VIVIROV_GATE6",
                             "VIVIROV_BYTES_E2E", "VIVIROV_COALESCER_PROOF"})
        env.set(gate, std::nullopt);
    // The app's shared host, not a per-test one: its bootstrapped state remains after this test.
    VizivuradEngine& app = VizivuradEngine::shared();
    bool booted = false;
    app.bootstrap(deepSeekModel().path(), [&] { booted = true; });
    ASSERT_TRUE(qtWaitUntil([&] { return booted; }, 60000));
    ASSERT_TRUE(app.runsLiveDeepSeek());

    TempDir dir;
    QwenModel qwen(QwenShape{});
    DerevududuvProvider provider(qwen.writer().write(dir.file("qwen.gguf")));
    std::string streamed;
    ProviderResponse response;
    std::atomic<bool> finished{false};
    StderrCapture err;
    std::thread turn([&] {
        response = provider.stream({ProviderChatMessage::make(ProviderRole::user, "hi")}, {}, 0.2,
                                   [&](const StreamDelta& d) {
                                       // Only text deltas are collected. Deltas of other kinds are
                                       // ignored.
                                       if (auto* t = std::get_if<StreamDelta::Text>(&d.value)) streamed += t->text;
                                   });
        finished = true;
    });
    ASSERT_TRUE(qtWaitUntil([&] { return finished.load(); }, 60000));
    turn.join();
    EXPECT_NE(err.text().find("[derevududuv-provider] ZOV4 chat \xE2\x86\x92 VizivuradEngine.streamChatText"),
              std::string::npos);
    // The provider's own engine stays unloaded, which shows the turn went through the shared host.
    EXPECT_FALSE(provider.hasLoadedEngine()); // the first-generation engine never loaded
    EXPECT_FALSE(response.content.empty());
    EXPECT_EQ(streamed, response.content);
}

// MARK: agent jobs

class Jobs : public HostFixture {};

TEST_F(Jobs, UserAndBackgroundJobsReachTheSchedulerWithTheirLaneAndDeadline) {
    // Without bootstrap, nothing takes the jobs off the queue, so the snapshot still holds both.
    makeHost(); // no engine: jobs stay queued where the snapshot shows them
    const uint64_t t0 = clock.uptimeNanos();
    host->submitUser({1, 2}, [](uint32_t) {}, [] {});
    clock.advance(5);
    host->submitBackground({3}, [](uint32_t) {}, [] {});
    const auto snap = scheduler->snapshot();
    ASSERT_EQ(snap.queuedJobsPreview.size(), 2u);
    const auto& user = snap.queuedJobsPreview[0];
    const auto& background = snap.queuedJobsPreview[1];
    EXPECT_EQ(user.lane, AgentScheduler::Lane::user);
    // The user job's deadline is one second after its submission time t0.
    EXPECT_EQ(user.deadlineNanos, t0 + 1'000'000'000);
    EXPECT_EQ(user.role, AgentScheduler::AgentRole::coordinator);
    EXPECT_EQ(background.lane, AgentScheduler::Lane::background);
    // The background job was submitted 5 ns later, and its deadline is ten seconds after that.
    EXPECT_EQ(background.deadlineNanos, t0 + 5 + 10'000'000'000);
    EXPECT_NE(user.id, background.id);
    // Only the user job yields background work.
    qtWaitUntil([] { return false; }, 20);
    EXPECT_EQ(yield->interruptCount(), 1);
}

TEST_F(Jobs, JobTokensAreThinnedToTheNewestPerInterval) {
    ScopedEnv gate("VIVIROV_GATE6", "1");
    makeHost();
    bootstrapAndSettle();
    // StepGate holds the engine between decode steps so the test controls how many tokens come
    // out.
    StepGate steps(host->gateway()->engineHandle());
    struct Case {
        bool user;
        uint64_t interval;
    };
    // Users are thinned to one frame and background jobs to 100 ms of fake time.
    for (const Case c : {Case{true, VizivuradEngine::uiFrameNanos}, Case{false, 100'000'000}}) {
        SCOPED_TRACE(c.user ? "user" : "background");
        // The mutex lets seen() copy the list while onToken may be appending.
        std::mutex mu;
        std::vector<uint32_t> tokens;
        std::atomic<bool> done{false};
        auto onToken = [&](uint32_t t) {
            std::lock_guard lock(mu);
            tokens.push_back(t);
        };
        auto seen = [&] {
            std::lock_guard lock(mu);
            return tokens;
        };
        steps.close();
        // steps() keeps counting across both cases, so each case measures from its own baseline.
        const int before = steps.steps();
        steps.allow(5); // tokens 11 to 15, then the engine waits
        if (c.user) host->submitUser({10}, onToken, [&] { done = true; });
        else host->submitBackground({10}, onToken, [&] { done = true; });
        ASSERT_TRUE(qtWaitUntil([&] { return steps.steps() == before + 5 && !seen().empty(); }));
        // One nanosecond short of the interval, only the first token has been delivered.
        clock.advance(c.interval - 1);
        qtWaitUntil([] { return false; }, 20);
        EXPECT_EQ(seen(), std::vector<uint32_t>{11}); // the first at once, the rest held
        // Reaching the interval releases the held token. Tokens 12 to 14 were replaced by newer
        // ones and are never delivered.
        clock.advance(1);
        ASSERT_TRUE(qtWaitUntil([&] { return seen().size() == 2; }));
        EXPECT_EQ(seen()[1], 15u); // only the newest held token
        steps.open();
        ASSERT_TRUE(qtWaitUntil([&] { return done.load(); }));
        const std::vector<uint32_t> atDone = seen();
        // A full interval after done brings nothing new, so the last held token was sent before
        // the done callback ran.
        advanceAndSettle(c.interval);
        EXPECT_EQ(seen(), atDone); // the held token came before the job's end
    }
}

TEST(MultiplexingStats, LatencyFigures) {
    struct Case {
        std::vector<double> ms;
        std::optional<double> mean, p95;
    };
    std::vector<double> oneToTwenty;
    for (int i = 1; i <= 20; ++i) oneToTwenty.push_back(i);
    // For the five samples the mean is (1+2+3+4+100)/5 = 22. For 1 to 20 it is 210/20 = 10.5, and
    // the p95 is 20, the largest sample.
    const std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt},
        {{1, 2, 3, 4, 100}, 22.0, 22.0}, // below 20 samples the "p95" is the mean
        {oneToTwenty, 10.5, 20.0},
    };
    for (const auto& c : cases) {
        VizivuradEngine::MultiplexingStats stats;
        // Milliseconds are stored as nanoseconds. The chosen values are whole numbers, so the
        // exact double comparisons hold after the round trip.
        for (double ms : c.ms) stats.preemptLatencyNanos.push_back(uint64_t(ms * 1e6));
        EXPECT_EQ(stats.meanPreemptLatencyMs(), c.mean);
        EXPECT_EQ(stats.p95PreemptLatencyMs(), c.p95);
    }
}

} // namespace
} // namespace vivirov::test
