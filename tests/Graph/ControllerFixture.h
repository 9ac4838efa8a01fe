#pragma once
// The landed chat controller over a real graph context, a scripted
// provider on loopback and a vault in the temporary home.
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/Knowledge/VaultFixture.h"

namespace vivirov::test {

class RealGraphServices : public GraphServices {
public:
    using GraphServices::GraphServices;
    std::unique_ptr<GraphContext> makeGraph() override { return std::make_unique<GraphContext>(); }
};

class ControllerFixture : public TurnFixture {
protected:
    ControllerFixture() {
        env.set("XDG_DATA_HOME", dir.file("data"))
            .set("VIVIROV_VAULT_DIR", dir.file("vault"))
            .set("VIVIROV_GRAPH_QUERY", std::nullopt)
            .set("VIVIROV_SHOW_RECALL", "1");
    }

    // Builds the controller; it imports $VIVIROV_VAULT_DIR at once.
    QuintoraViewModel& buildWithGraph() {
        services = std::make_unique<RealGraphServices>(dir);
        std::thread([&] { services->prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(*services);
        EXPECT_TRUE(qtWaitUntil([&] { return !vm->graph().status().endsWith(QStringLiteral("ingesting\u2026")); }));
        return *vm;
    }
};

} // namespace vivirov::test
