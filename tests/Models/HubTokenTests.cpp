// The hub token comes from the key store, and only from there.
#include <gtest/gtest.h>

// glib first: Qt's keyword macros break its headers.
#include "tests/support/SecretServiceProbe.h"

#include "VivirovVizivurad/Core/Models/ModelCatalogue.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"
#include "VivirovVizivurad/Core/Platform/Keychain.h"
#include "tests/support/GGUFWriter.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

// Saves a test secret under "huggingface" and downloads through a manager built without a token
// source. The previous entry is restored or removed before the checks, and the checks require the
// bearer header while the secret never shows on stderr.
TEST(HubToken, TheStoredHuggingfaceSecretReachesTheHubAsBearer) {
    qtApp();
    // The key store needs a Secret Service on the session bus, so without one the test is skipped.
    if (!secretServiceAnswers()) GTEST_SKIP() << "no Secret Service on this session bus";
    TempDir data;
    ScopedEnv env;
    env.set("XDG_DATA_HOME", data.path()).set("VIVIROV_FASTLANE", "0");
    const std::string secret = "hf_settings_sheet_secret";
    const std::optional<std::string> before = Keychain::read("huggingface");
    ASSERT_TRUE(Keychain::save("huggingface", secret));
    HttpTestServer hub;
    // The hub answers with a minimal GGUF body, so the download can finish.
    hub.enqueue(ScriptedResponse::text(200, GGUFWriter().u32("general.alignment", 32).bytes(), "application/octet-stream"));
    StderrCapture err;
    {
        // The inner scope destroys the manager before the key store entry is put back.
        ModelDownloadManager models(hub.baseURL() + "/"); // the default source: the key store
        const ModelRef& ref = modelCatalogue().front();
        models.download(ref);
        ASSERT_TRUE(qtWaitUntil([&] { return models.states().at(ref.id()).finished || models.states().at(ref.id()).failed; }));
    }
    if (before)
        Keychain::save("huggingface", *before);
    else
        Keychain::remove("huggingface");
    EXPECT_EQ(hub.lastRequest().header("authorization"), "Bearer " + secret);
    EXPECT_EQ(err.text().find(secret), std::string::npos);
}

} // namespace
} // namespace vivirov::test
