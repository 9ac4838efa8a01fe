#pragma once
// An engine host of its own for each test: its own scheduler, clock timer,
// teardown registry, activity model and yield controller, so nothing leaks
// into the app's shared objects. Engines are real (scaffold, Qwen2 files).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Motion/FrameGovernor.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/EngineHost/CognitiveYieldController.h"
#include "VivirovVizivurad/Core/EngineHost/EngineTeardownRegistry.h"
#include "VivirovVizivurad/Core/EngineHost/VMEngineGateway.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "tests/support/DetachedWork.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"

namespace vivirov::test {

class HostFixture : public ::testing::Test {
protected:
    using Resolve = std::function<VizivuradEngine::ResolvedModel(const std::optional<std::string>&)>;
    using MakeGateway = std::function<std::shared_ptr<VMEngineGateway>(const std::string&)>;

    void SetUp() override {
        qtApp();
        // No headless gate of the environment decides for these tests.
        for (const char* gate : {"VIVIROV_FORCE_SCAFFOLD", "VIVIROV_MULTIPLEXING_GATE", "VIVIROV_GATE6",
                                 "VIVIROV_BYTES_E2E", "VIVIROV_COALESCER_PROOF", "VIVIROV_SKIP_TPS"})
            env.set(gate, std::nullopt);
    }

    void TearDown() override {
        if (yield) yield->uninstall();
        settleDetachedWork();
        host.reset();
        yield.reset();
        scheduler.reset(); // ends what is still queued; the engine ends with its gateway
    }

    // Builds the host; call once per test, after choosing the seams.
    VizivuradEngine& makeHost(int ringCapacity = 8192) {
        scheduler = std::make_unique<AgentScheduler>(4, nullptr, AgentScheduler::Context{&clock, {}, {}});
        VizivuradEngine::Services s;
        s.scheduler = scheduler.get();
        s.clock = &clock;
        s.timer = &timer;
        s.teardown = &teardown;
        s.activity = &activity;
        s.yield = [this]() -> CognitiveYieldController& { return *yield; };
        s.makeGateway = [this](const std::string& path) {
            ++gatewaysMade;
            return makeGateway ? makeGateway(path) : VMEngineGateway::create(path);
        };
        s.resolve = resolve;
        s.chatRingCapacity = ringCapacity;
        host = std::make_unique<VizivuradEngine>(s);
        CognitiveYieldController::Services y;
        y.engine = host.get();
        y.scheduler = scheduler.get();
        y.clock = &clock;
        y.timer = &timer;
        y.frames = &frames;
        y.activity = &activity;
        y.setBreath = [this](uint32_t us) { breaths.push_back(us); };
        yield = std::make_unique<CognitiveYieldController>(y);
        return *host;
    }

    // Runs a bootstrap to its end, turning the GUI loop meanwhile.
    void bootstrapAndSettle(const std::optional<std::string>& path = std::nullopt) {
        bool done = false;
        host->bootstrap(path, [&] { done = true; });
        ASSERT_TRUE(qtWaitUntil([&] { return done; }, 60000));
    }

    static VizivuradEngine::ResolvedModel resolvedAs(VizivuradEngine::ResolvedModel::Kind kind, std::string path) {
        VizivuradEngine::ResolvedModel r;
        r.kind = kind;
        r.path = std::move(path);
        r.summary = "test resolution of " + r.path;
        return r;
    }

    // Moves the fake clock and waits until every firing it made due has run
    // on the GUI thread, with the firings those firings schedule at once, so
    // a loaded machine cannot leave a tick behind the clock.
    void advanceAndSettle(uint64_t nanos) {
        clock.advance(nanos);
        for (int round = 0;; ++round) {
            // Firings that keep making more at once never settle: a fault of their own.
            ASSERT_LT(round, 10000) << "the clock's firings kept scheduling more at once";
            ASSERT_TRUE(qtWaitUntil([&] { return timer.isSettled(); })) << "a firing the clock made due never ran";
            const uint64_t fired = timer.firedCount();
            QCoreApplication::processEvents(); // the posts of those firings
            if (timer.isSettled() && timer.firedCount() == fired) return;
        }
    }

    // The model applies fed events on the GUI thread's next turn.
    void startTurn() {
        activity.feed(AgentEvent{AgentEvent::TurnStarted{}});
        QCoreApplication::sendPostedEvents();
    }
    void endTurn() {
        activity.feed(AgentEvent::turnFinished("ok"));
        QCoreApplication::sendPostedEvents();
    }

    ScopedEnv env;
    FakeClock clock;
    ClockTimer timer{clock};
    EngineTeardownRegistry teardown;
    AgentActivityModel activity;
    FrameGovernor frames;
    std::vector<uint32_t> breaths;
    Resolve resolve;
    MakeGateway makeGateway;
    std::atomic<int> gatewaysMade{0};
    std::unique_ptr<AgentScheduler> scheduler;
    std::unique_ptr<VizivuradEngine> host;
    std::unique_ptr<CognitiveYieldController> yield;
};

} // namespace vivirov::test
