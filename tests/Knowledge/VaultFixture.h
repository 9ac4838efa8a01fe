#pragma once
// A vault of Markdown notes and a private data folder for the graph file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {

// Alpha links to Beta and Gamma, Gamma to Delta: 4 notes, 3 edges.
inline void writeGreekVault(const TempDir& dir, const std::string& folder) {
    dir.write(folder + "/Alpha.md", "# Alpha\nSee [[Beta]] and [[Gamma]].\n");
    dir.write(folder + "/Beta.md", "# Beta\n");
    dir.write(folder + "/Gamma.md", "# Gamma\nThen [[Delta]].\n");
    dir.write(folder + "/Delta.md", "# Delta\n");
}

class VaultFixture : public ::testing::Test {
protected:
    VaultFixture() {
        qtApp();
        env.set("XDG_DATA_HOME", dir.file("data"))
            .set("HOME", dir.path())
            .set("VIVIROV_VAULT_DIR", std::nullopt)
            .set("VIVIROV_GRAPH_QUERY", std::nullopt);
    }

    std::string vault(const std::string& name) const { return dir.file(name); }

    // Bootstraps and waits until the context leaves "ingesting…".
    static bool settle(GraphContext& context, const std::optional<std::string>& folder) {
        context.bootstrap(folder);
        return qtWaitUntil([&] { return !context.status().endsWith(QStringLiteral("ingesting\u2026")); });
    }

    ScopedEnv env;
    TempDir dir;
};

} // namespace vivirov::test
