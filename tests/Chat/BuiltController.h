#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "tests/Chat/FakeServices.h"
#include "tests/support/DetachedWork.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {

// A controller built over fake services in a temporary home, with a cloud
// provider active and no key store. `beforeBuild` may lay out the home first.
class BuiltController : public ::testing::Test {
protected:
    explicit BuiltController(const std::function<void(ScopedEnv&, const TempDir&)>& beforeBuild = {}) {
        qtApp();
        AgentActivityModel::shared();
        env.set("HOME", dir.path())
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent")
            .set("VIVIROV_PROVIDER", "anthropic");
        if (beforeBuild) beforeBuild(env, dir);
        std::thread([&] { services.prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(services);
    }
    // Jobs the controller left on the worker pool (the legacy archive's
    // import) hold plain pointers into the services: they end first.
    ~BuiltController() override { settleDetachedWork(); }

    ScopedEnv env;
    TempDir dir;
    FakeServices services{dir};
    std::unique_ptr<QuintoraViewModel> vm;
};

} // namespace vivirov::test
