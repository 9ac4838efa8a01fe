// Starting the engine host: which engine runs after each kind of bootstrap,
// what it publishes and logs, one load at a time, and the counters' poller.
#include <QTimer>

#include <clocale>
#include <future>
#include <thread>

#include "VivirovKit/Support/WorkerPool.h"
#include "tests/EngineGateway/HostFixture.h"
#include "tests/VMEngine/QwenModel.h"
#include "tests/support/ChildTest.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

using Kind = VizivuradEngine::ResolvedModel::Kind;
using Path = VizivuradEngine::EnginePath;

// The loading status a bootstrap publishes while it loads. Cases without a headless switch expect
// it, followed by an empty string when the load ends.
const std::string kLoading = "Loading local model\xE2\x80\xA6 (this can take a minute)";

// Writes a default-shaped Qwen model file into dir and returns its path. The "failed create" case
// uses the same file name without calling this, so its path names no file.
std::string writeQwen(const TempDir& dir) {
    QwenModel qwen(QwenShape{});
    return qwen.writer().write(dir.file("qwen2-test.gguf"));
}

class Bootstrap : public HostFixture {};

TEST_F(Bootstrap, EndStatesPublishTheirTextsAndLogLines) {
    struct Case {
        const char* name;
        const char* gate;             // a headless switch set to "1", or none
        std::optional<Kind> resolved; // the resolution's kind, none: the real resolution
        bool modelFileExists;
        bool scaffoldFails;
        Path enginePath;
        std::string modelPath; // "<qwen>" for the written file
        std::string resolution;
        std::vector<std::string> lines;
        bool poller;
    };
    // The log line of every start that ends on the scaffold. Both the fallback case and the gated
    // case expect it.
    const std::string scaffoldLine = "[vizivurad-engine] scaffold \xE2\x86\x92 vivirov_vm_v2_create(\"scaffold://no-model\")";
    // The cases cover four end states: a gated scaffold start, a live Qwen2 start, a forced Qwen2
    // resolution whose file was never written so create() fails and the scaffold takes over, and a
    // scaffold whose own create fails, leaving no engine.
    const std::vector<Case> cases = {
        {"headless gate", "VIVIROV_GATE6", std::nullopt, true, false, Path::scaffold, "scaffold://no-model",
         "(not bootstrapped)",
         {"[vizivurad-engine] headless gate env \xE2\x86\x92 scaffold://no-model (skip ZOV4 hardcode)", scaffoldLine},
         false},
        {"live qwen2", nullptr, std::nullopt, true, false, Path::qwen2GGUF, "<qwen>",
         "qwen2 GGUF at <qwen> (LIVE \xE2\x86\x92 vivirov_vm_v2_create)",
         {"[vizivurad-engine] model resolution: qwen2 GGUF at <qwen> (LIVE \xE2\x86\x92 vivirov_vm_v2_create)",
          "[vizivurad-engine] LIVE qwen2 \xE2\x86\x92 vivirov_vm_v2_create(\"<qwen>\")"},
         true},
        {"failed create", nullptr, Kind::qwen2GGUF, false, false, Path::scaffold, "scaffold://no-model",
         "test resolution of <qwen>",
         {"[vizivurad-engine] qwen2 GGUF at \"<qwen>\" but create() failed \xE2\x86\x92 scaffold fallback",
          scaffoldLine},
         false},
        {"failed scaffold", "VIVIROV_FORCE_SCAFFOLD", std::nullopt, true, true, Path::none, "(none)",
         "(not bootstrapped)", {"[vizivurad-engine] scaffold create() FAILED \xE2\x80\x94 engine offline"}, false},
    };
    // Each case gets its own temp dir, hooks and host, and ends with TearDown below, so no engine
    // or poller carries into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string qwen = c.modelFileExists ? writeQwen(dir) : dir.file("qwen2-test.gguf");
        auto fill = [&](std::string s) {
            // Replaces every "<qwen>" with the real path. The 6 is the length of "<qwen>". For
            // example, "at <qwen> (LIVE" becomes "at /tmp/.../qwen2-test.gguf (LIVE".
            for (size_t at; (at = s.find("<qwen>")) != std::string::npos;) s.replace(at, 6, qwen);
            return s;
        };
        // The gate is declared inside the loop, so a switch set for one case belongs to that
        // iteration only.
        ScopedEnv gate;
        if (c.gate) gate.set(c.gate, "1");
        // With a kind given, resolution is forced to that kind at the case's path. An empty
        // Resolve() leaves the host's real resolution in place.
        resolve = c.resolved ? Resolve([&](const auto&) { return resolvedAs(*c.resolved, qwen); }) : Resolve();
        // When the case wants the scaffold to fail, only the scaffold path is redirected to a file
        // that does not exist. Every other path is created as asked.
        makeGateway = [&](const std::string& path) {
            return c.scaffoldFails && path == VMEngineGateway::kScaffoldPath
                       ? VMEngineGateway::create(dir.file("unbuildable"))
                       : VMEngineGateway::create(path);
        };
        makeHost();
        std::vector<QString> statuses;
        // Records each published loading status in the order the signal fires.
        QObject::connect(host.get(), &VizivuradEngine::loadingStatusChanged,
                         [&] { statuses.push_back(host->loadingStatus()); });
        // Capture starts before bootstrap, so every log line of the start is caught.
        StderrCapture err;
        bootstrapAndSettle(qwen);

        const auto& t = host->telemetry();
        EXPECT_EQ(host->activeEnginePath(), c.enginePath);
        EXPECT_EQ(host->isReady(), c.enginePath != Path::none);
        EXPECT_EQ(t.activeModelPath.toStdString(), fill(c.modelPath));
        // rfind(x, 0) == 0 checks that the resolution starts with the expected text. The forced
        // case gives only a prefix, and anything after it passes.
        EXPECT_EQ(t.lastModelResolution.toStdString().rfind(fill(c.resolution), 0), 0u)
            << t.lastModelResolution.toStdString();
        // The expected lines must appear in this order. Each search starts at the previous match,
        // and the appended "\n" makes each line end there. A line that is not found leaves the
        // start point unchanged.
        size_t from = 0;
        for (const auto& line : c.lines) {
            const size_t at = err.text().find(fill(line) + "\n", from);
            EXPECT_NE(at, std::string::npos) << fill(line);
            if (at != std::string::npos) from = at;
        }
        EXPECT_EQ(host->isMatrixTelemetryRunning(), c.poller);
        EXPECT_EQ(yield->isInstalled(), c.enginePath != Path::none);
        EXPECT_EQ(t.lastBatchStatus.toStdString(), "(not measured)"); // no bench but for DeepSeek-V4
        const std::vector<QString> shown = {QString::fromStdString(kLoading), QString()};
        // Gated cases, including the one with the forced-scaffold switch, publish no status at
        // all.
        EXPECT_EQ(statuses, c.gate == nullptr ? shown : std::vector<QString>());

        // A second bootstrap after a live or scaffold start changes nothing.
        if (c.enginePath != Path::none) {
            // A repeat bootstrap must log nothing and build no gateway.
            StderrCapture again;
            const int made = gatewaysMade.load();
            bootstrapAndSettle();
            EXPECT_EQ(again.text(), "");
            EXPECT_EQ(gatewaysMade.load(), made);
        }
        // Called explicitly, so each case ends before the next one builds its host.
        TearDown();
    }
}

TEST_F(Bootstrap, AnOfflineHostStartsOverOnTheNextBootstrap) {
    ScopedEnv gate("VIVIROV_FORCE_SCAFFOLD", "1");
    TempDir dir;
    int scaffoldTries = 0;
    // The first gateway request points at a file that does not exist, so it fails. Every later
    // request gets the real path.
    makeGateway = [&](const std::string& path) {
        return ++scaffoldTries == 1 ? VMEngineGateway::create(dir.file("unbuildable")) : VMEngineGateway::create(path);
    };
    makeHost();
    bootstrapAndSettle();
    EXPECT_EQ(host->activeEnginePath(), Path::none);
    EXPECT_FALSE(host->isReady());
    // Unlike the repeat after a successful start, a bootstrap after an offline end tries again,
    // and this time the scaffold is built.
    bootstrapAndSettle();
    EXPECT_EQ(host->activeEnginePath(), Path::scaffold);
    EXPECT_TRUE(host->isReady());
}

// At quit the host lets go of its engine: the engine is destroyed by its
// last holder (its destroy joins its threads), and nothing afterwards,
// neither a bootstrap nor a late chat turn from a worker, makes another.
TEST_F(Bootstrap, ReleasingTheEngineAtQuitDestroysItAndNothingMakesAnother) {
    ScopedEnv gate("VIVIROV_FORCE_SCAFFOLD", "1");
    makeHost();
    bootstrapAndSettle();
    ASSERT_TRUE(host->isReady());
    // A weak pointer watches the engine's lifetime without keeping it alive.
    std::weak_ptr<VMEngineGateway> engine = host->gateway();
    auto stillHeld = host->gateway(); // a worker's turn that has not ended yet
    {
        StderrCapture log;
        host->releaseEngine();
        // Exactly one log line, because stillHeld still holds the engine when the host lets go.
        EXPECT_EQ(countOf(log.text(), "[vizivurad-engine] quit: the engine is still in use"), 1u) << log.text();
    }
    EXPECT_FALSE(host->isReady());
    EXPECT_FALSE(host->gatewayHasEngine());
    // The engine survives the release only through stillHeld.
    EXPECT_FALSE(engine.expired());
    stillHeld.reset();
    EXPECT_TRUE(engine.expired()); // neither the host nor its scheduler keeps it

    const int made = gatewaysMade;
    bool done = false;
    // After a release, bootstrap calls back at once, before it returns, and builds nothing.
    host->bootstrap(std::nullopt, [&] { done = true; });
    EXPECT_TRUE(done);
    // A chat turn from another thread after the release returns empty text and does not bring an
    // engine back.
    auto turn = std::async(std::launch::async, [this] { return host->streamChatText("hello", [](const std::string&) {}); });
    ASSERT_TRUE(qtWaitUntil([&] { return turn.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(turn.get(), "");
    EXPECT_EQ(gatewaysMade.load(), made);
    EXPECT_EQ(host->gateway(), nullptr);
}

// A second caller during a model load waits for that load: one engine only.
TEST_F(Bootstrap, CallersDuringALoadJoinIt) {
    TempDir dir;
    const std::string qwen = writeQwen(dir);
    std::promise<void> release;
    // The shared future keeps makeGateway blocked until release.set_value(), which holds the first
    // load open while the other callers arrive.
    std::shared_future<void> released = release.get_future().share();
    makeGateway = [&](const std::string& path) {
        released.wait();
        return VMEngineGateway::create(path);
    };
    makeHost();
    std::vector<int> order;
    // Two asynchronous callers on this thread and one blocking caller on a worker all ask for the
    // same model.
    host->bootstrap(qwen, [&] { order.push_back(1); });
    host->bootstrap(qwen, [&] { order.push_back(2); });
    std::thread worker([&] {
        host->bootstrapAndWait(qwen);
        order.push_back(3);
    });
    // The GUI thread runs on while the model loads.
    EXPECT_TRUE(qtWaitUntil([&] { return host->isLoading(); }));
    EXPECT_FALSE(host->isReady());
    release.set_value();
    ASSERT_TRUE(qtWaitUntil([&] { return order.size() == 3; }, 60000));
    worker.join();
    // One gateway for three callers: the later two joined the first load rather than starting
    // their own.
    EXPECT_EQ(gatewaysMade.load(), 1);
    EXPECT_EQ(host->activeEnginePath(), Path::qwen2GGUF);
}

TEST_F(Bootstrap, BenchBeforeAnyEngineReportsNotReady) {
    makeHost();
    // The outer optional tells "callback not yet called" apart from "called with no figure".
    std::optional<std::optional<double>> result;
    host->measureBatchTPS(16, 4, [&](std::optional<double> tps) { result = tps; });
    // Without an engine the callback runs before measureBatchTPS returns, so there is no wait.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(host->telemetry().lastBatchStatus.toStdString(), "engine not ready");
}

TEST_F(Bootstrap, BenchOfAnEngineThatIsNotDeepSeekV4KeepsTheFigures) {
    ScopedEnv gate("VIVIROV_GATE6", "1");
    makeHost();
    bootstrapAndSettle();
    std::optional<std::optional<double>> result;
    host->measureBatchTPS(16, 4, [&](std::optional<double> tps) { result = tps; });
    // With an engine the result arrives later, so the test waits for it. The failed bench leaves
    // lastBatchTPS at 0.0.
    ASSERT_TRUE(qtWaitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(host->telemetry().lastBatchStatus.toStdString(), "bench failed (not ZOV4 or error)");
    EXPECT_EQ(host->telemetry().lastBatchTPS, 0.0);
}

TEST(BatchTPSText, ReadsTheSameInEveryLocale) {
    const char* locales[] = {"C", "de_DE.UTF-8", "fr_FR.UTF-8"};
    // setlocale(LC_ALL, nullptr) only queries the locale. The name is copied because later
    // setlocale calls may overwrite the returned buffer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : locales) {
        std::setlocale(LC_ALL, locale); // missing locales leave the current one
        // The figures must keep a '.' decimal point with two places in every locale. For example,
        // 256.0 and 0.25 become "256.00" and "0.25" even under de_DE.
        EXPECT_EQ(VizivuradEngine::batchTPSText(256.0, 64, 0.25, 16),
                  "256.00 TPS \xC2\xB7 64 tok \xC2\xB7 0.25s (B=16)");
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(Bootstrap, TelemetryPollerFollowsTheTurnAndStopsAtQuit) {
    makeHost();
    host->startMatrixTelemetry();
    host->startMatrixTelemetry(); // still one poller
    // Starting polls once at once, and the second start adds no poller.
    EXPECT_EQ(host->matrixTelemetryPolls(), 1);
    // Advances the fixture's clock by nanos, settles, and reports the total number of polls.
    auto pollsAfter = [&](uint64_t nanos) {
        advanceAndSettle(nanos);
        return host->matrixTelemetryPolls();
    };
    // 3.9 s after the first poll nothing has happened, and the 4 s mark brings the second poll.
    EXPECT_EQ(pollsAfter(3'900'000'000), 1);
    EXPECT_EQ(pollsAfter(100'000'000), 2); // every 4 s while idle
    startTurn();
    // The turn starts between polls, so the next poll still waits the 4 s chosen while idle. Only
    // after that poll does the interval drop to 0.5 s.
    EXPECT_EQ(pollsAfter(4'000'000'000), 3); // the interval chosen at the last poll
    EXPECT_EQ(pollsAfter(500'000'000), 4);  // every 0.5 s during a turn
    EXPECT_EQ(pollsAfter(500'000'000), 5);
    endTurn();

    host->stopMatrixTelemetry();
    EXPECT_EQ(pollsAfter(4'000'000'000), 5);
    host->startMatrixTelemetry(); // a new poller; the quit hook was registered once
    EXPECT_TRUE(host->isMatrixTelemetryRunning());
    // Shutting down all teardown hooks stops the restarted poller.
    teardown.shutdownAll();
    EXPECT_FALSE(host->isMatrixTelemetryRunning());
}

// Quitting while the engine runs a job ends the process normally.
TEST_F(Bootstrap, QuitWithTheEngineAliveExitsCleanly) {
    // Set only when this test reruns itself as a child process. A child started for another test
    // skips this one.
    if (const char* child = std::getenv("VIVIROV_CHILD_TEST")) {
        if (std::string(child) != "Bootstrap.QuitWithTheEngineAliveExitsCleanly") GTEST_SKIP();
        // The app's own objects, as at quit: nothing destroys the engine.
        VizivuradEngine& app = VizivuradEngine::shared();
        bool done = false;
        app.bootstrap(std::nullopt, [&] { done = true; });
        ASSERT_TRUE(qtWaitUntil([&] { return done; }));
        ASSERT_TRUE(app.isReady());
        // A background job of three tokens keeps the engine's threads busy at quit.
        app.submitBackground({1, 2, 3}, [](uint32_t) {}, [] {});
        // The event loop quits after 10 ms, and exec returns into the quit path.
        QTimer::singleShot(10, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        EngineTeardownRegistry::shared().shutdownAll();
        std::fflush(stdout);
        std::exit(0); // static destruction with the engine's threads still running
    }
    // The parent reruns this test in a child with the scaffold forced and Qt offscreen. The child
    // must exit with status 0 and not by a signal.
    const ProcessRunResult r = runChildTest("Bootstrap.QuitWithTheEngineAliveExitsCleanly",
                                            {{"VIVIROV_FORCE_SCAFFOLD", "1"}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(r.exitStatus, 0) << r.stderrData;
    EXPECT_FALSE(r.signaled);
}

} // namespace
} // namespace vivirov::test
