#pragma once
// A chat controller over fake services in a temporary home, and helpers to
// put rows straight into its chat pillar.
#include <gtest/gtest.h>

#include <thread>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "tests/Chat/ChatRows.h"
#include "tests/Chat/FakeServices.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {

inline ChatMessage toolRow(std::string name, std::optional<std::string> result, bool executing) {
    ChatMessage m = chatRow(Role::toolCall);
    m.toolName = std::move(name);
    m.toolArgsPreview = "ls";
    m.toolResult = std::move(result);
    m.toolExecuting = executing;
    return m;
}

class ColumnFixture : public ::testing::Test {
protected:
    ColumnFixture() {
        qtApp();
        AgentActivityModel::shared();
        SwarmOrchestrator::shared();
        VizivuradEngine::shared();
        Appearance::shared().setTheme(ThemeKind::midnight);
        ReduceMotion::force(true);
        env.set("HOME", dir.path())
            .set("XDG_CONFIG_HOME", dir.file("config"))
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent")
            .set("VIVIROV_PROVIDER", "anthropic")
            .set("VIVIROV_SHOW_RECALL", std::nullopt)
            .set("VIVIROV_SHOW_LEGACY_ENGINES", std::nullopt)
            .set("VIVIROV_DEFAULT_ASK", std::nullopt);
        std::thread([&] { services.prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(services);
    }
    ~ColumnFixture() override { ReduceMotion::force(std::nullopt); }

    PillarContext& pillar() { return vm->chatContext(); }

    ScopedEnv env;
    TempDir dir;
    FakeServices services{dir};
    std::unique_ptr<QuintoraViewModel> vm;
};

} // namespace vivirov::test
