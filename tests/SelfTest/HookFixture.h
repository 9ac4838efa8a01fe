#pragma once
// The real chat controller over the chat tests' services, with the start-up
// hooks built from an environment the test hands in and a clock the test
// moves: a hook's seconds and minutes pass in a moment.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/CoreAllowance.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/HostTools/PublicWebTools.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/SelfTest/ControllerSelfTests.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {

class HookServices final : public GraphServices {
public:
    HookServices(const TempDir& dir, ClockTimer& timer) : GraphServices(dir), timer_(timer) {}
    HookEnvironment::Values values;
    // The web tools are the app's own: the fetch probe reaches a real server.
    std::shared_ptr<ToolExecutionManager> makeToolExecutor() override {
        HostToolBackends backends;
        backends.web = std::make_shared<PublicWebTools>();
        return std::make_shared<ToolExecutionManager>(std::move(backends));
    }
    std::unique_ptr<SelfTestHooks> makeSelfTestHooks() override {
        return std::make_unique<ControllerSelfTests>(HookEnvironment(values), timer_);
    }

private:
    ClockTimer& timer_;
};

class HookFixture : public ::testing::Test {
protected:
    HookFixture() {
        qtApp();
        AgentActivityModel::shared();
        env.set("HOME", dir.path())
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent")
            .set("VIVIROV_PROVIDER", "anthropic");
    }
    ~HookFixture() override {
        // The graph is the controller's: a test that ended the controller ended it too.
        if (vm && services.graph) services.graph->release();
    }

    QuintoraViewModel& build(HookEnvironment::Values values) {
        services.values = std::move(values);
        std::thread([&] { services.prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(services);
        return *vm;
    }

    // Turns the GUI loop; whenever nothing the clock made due is pending,
    // moves the clock on by `step` seconds, up to `limit` seconds in all.
    // Work on other threads gets real moments between steps, and `grace`
    // more seconds once the clock has reached its limit. Returns whether
    // `done` came true; `elapsed` tells how much clock time it took.
    bool drive(const std::function<bool()>& done, double limit, double step = 0.1, double grace = 2) {
        elapsed = 0;
        using Steady = std::chrono::steady_clock;
        const auto wall = Steady::now() + std::chrono::seconds(60);
        std::optional<Steady::time_point> deadline;
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (done()) return true;
            const auto now = Steady::now();
            if (now > wall || (deadline && now > *deadline)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!timer.isSettled()) continue;
            if (elapsed >= limit - 1e-9) {
                if (!deadline) deadline = now + std::chrono::milliseconds(int64_t(grace * 1000));
                continue;
            }
            // Every job the clock has handed over runs before the clock moves on,
            // a pool job waiting for a core included.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (done()) return true;
            if (!timer.isSettled() || CoreAllowance::process().waiting() > 0) continue;
            clock.advance(uint64_t(step * 1e9 + 0.5));
            elapsed += step;
        }
    }

    FakeClock clock;
    ClockTimer timer{clock};
    ScopedEnv env;
    TempDir dir;
    HookServices services{dir, timer};
    std::unique_ptr<QuintoraViewModel> vm;
    double elapsed = 0;
};

} // namespace vivirov::test
