#pragma once
// The provider settings over the real router and key store: a clean launch
// (see RouterFixture), a private keyring (skips without one), and every
// custom provider's key removed again afterwards.
#include "tests/Router/RouterFixture.h"

#include <QTest>

#include "VivirovVizivurad/Core/Providers/CustomProviderStore.h"
#include "VivirovVizivurad/Core/Providers/ProvidersSettingsModel.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {

class SettingsFixture : public RouterFixture {
protected:
    void SetUp() override {
        qtApp();
        if (!secretServiceAnswers()) GTEST_SKIP() << "no Secret Service on this bus (run through make test)";
        RouterFixture::SetUp();
    }
    void TearDown() override {
        if (router) {
            CustomProviderStore leftovers(router->settings());
            for (const auto& custom : leftovers.providers()) Keychain::remove(custom.keyAccount());
        }
        for (const auto& account : extraAccounts) Keychain::remove(account);
        RouterFixture::TearDown();
    }

    ProviderRouter& startRouter() {
        router = launch();
        return *router;
    }
    // A key store that refuses every write and delete (reads are real).
    static SecretStore refusing() {
        SecretStore store = SecretStore::keyring();
        store.save = [](const std::string&, const std::string&) { return false; };
        store.remove = [](const std::string&) { return false; };
        return store;
    }
    std::string settingsText() const { return TempDir::read(settingsPath()); }

    std::unique_ptr<ProviderRouter> router;
    std::vector<std::string> extraAccounts;
};

} // namespace vivirov::test
