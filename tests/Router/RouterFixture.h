/*
 * SetUp records each listed environment variable and router account in a map before clearing it,
 * and TearDown writes back only what those maps hold, so the maps are the sole link between the
 * two phases. Tests change variables with setEnv and write defaults with store, then call launch,
 * which gives the router its own QSettings over the same INI file that stored reads. The serverUp_
 * flag is shared by pointer with the health server's handler, so flipping it changes later probe
 * answers without registering a new handler. provider and ids read the router's provider list in
 * the order the router returns it.
 */
#pragma once
// A clean launch for router tests: every variable the router reads is unset
// (the hardware tier pinned to medium), settings in a temporary INI file, the
// local server's health probe pointed at a loopback server that is down
// (503) until a test brings it up, and the key store's router accounts empty
// for the test and restored afterwards.
#include <gtest/gtest.h>

#include <QSettings>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "VivirovVizivurad/Core/Platform/Keychain.h"
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/SecretServiceProbe.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {

class RouterFixture : public ::testing::Test {
protected:
    // SetUp saves and unsets each of these names; a variable outside this list that a test sets is
    // not undone, because TearDown walks only the saved map.
    static constexpr const char* kVariables[] = {
        "VIVIROV_PROVIDER",     "VIVIROV_SHOW_LEGACY_ENGINES", "VIVIROV_ENABLE_ROZAZU", "VIVIROV_HW_PROFILE",
        "VIVIROV_CHAT_MODEL",   "VIVIROV_VM_MODEL",            "RIZERU_ROZAZU_URL",     "VIVIROV_COMPAT_BASE_URL",
        "VIVIROV_RIZERU_BASE_URL", "VIVIROV_DEROV_BASE_URL",   "HOME"};
    static constexpr const char* kAccounts[] = {"Anthropic", "OpenAI", "Gemini", "Grok", "OpenAI-Compat",
                                                "OpenAI-Compat-Base"};

    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // nullopt rather than an empty string marks a variable that was unset, so TearDown
            // unsets it again instead of setting it to empty.
            savedEnv_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            unsetenv(name);
        }
        setenv("HOME", home_.path().c_str(), 1);
        // Set after the unset loop above, which would otherwise clear it again.
        setenv("VIVIROV_HW_PROFILE", "16g", 1);
        setenv("VIVIROV_RIZERU_BASE_URL", health_.baseURL().c_str(), 1);
        // The lambda captures the shared_ptr by value, so it reads the same flag the fixture flips
        // and keeps it alive as long as the handler holds it; it answers 200 once the flag is true
        // and 503 while it is false.
        health_.setHandler([up = serverUp_](const RecordedRequest&) {
            return *up ? ScriptedResponse::json(200, R"({"status":"ok"})")
                       : ScriptedResponse::json(503, R"({"status":"loading"})");
        });
        // Without a reachable secret service no account is read or removed, savedKeys_ stays empty
        // and TearDown leaves the key store untouched.
        if (secretServiceAnswers()) {
            for (const char* account : kAccounts) {
                // Read before removal; TearDown saves this value back, or removes the account when
                // there was none.
                savedKeys_[account] = Keychain::read(account);
                Keychain::remove(account);
            }
        }
    }

    void TearDown() override {
        // Accounts are written back first, while the test's HOME and other variables are still in
        // place.
        for (const auto& [account, value] : savedKeys_) {
            if (value)
                Keychain::save(account, *value);
            else
                Keychain::remove(account);
        }
        for (const auto& [name, value] : savedEnv_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // Uses the same set-or-unset rule as TearDown; any listed name changed here is restored after
    // the test.
    static void setEnv(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    std::string settingsPath() const { return dir_.file("defaults.ini"); }
    std::unique_ptr<QSettings> settings() const {
        return std::make_unique<QSettings>(QString::fromStdString(settingsPath()), QSettings::IniFormat);
    }
    // What is stored under a key (none when nothing is).
    std::optional<std::string> stored(const std::string& key) const {
        // An invalid QVariant means the key is absent and becomes nullopt; a present value is
        // returned in its string form.
        QVariant value = settings()->value(QString::fromStdString(key));
        return value.isValid() ? std::optional<std::string>(value.toString().toStdString()) : std::nullopt;
    }
    void store(const std::string& key, const std::string& value) const {
        auto s = settings();
        s->setValue(QString::fromStdString(key), QString::fromStdString(value));
        // Flushes to the INI file before this instance is destroyed, so a router launched
        // afterwards reads the value.
        s->sync();
    }
    // The router takes ownership of a new QSettings over the fixture's INI file, so store and
    // setEnv calls belong before this.
    std::unique_ptr<ProviderRouter> launch() const { return std::make_unique<ProviderRouter>(settings()); }

    // Linear search by id; the first match wins, and nullptr comes back when no provider has the
    // id.
    static std::shared_ptr<LLMProvider> provider(const ProviderRouter& router, const std::string& id) {
        for (const auto& p : router.providers())
            if (p->id() == id) return p;
        return nullptr;
    }
    // Keeps the router's order and any duplicates, so tests can compare whole lists.
    static std::vector<std::string> ids(const ProviderRouter& router) {
        std::vector<std::string> out;
        for (const auto& p : router.providers()) out.push_back(p->id());
        return out;
    }

    TempDir dir_;
    TempDir home_;
    // Starts false, so the probe answers 503 until a test stores true.
    std::shared_ptr<std::atomic<bool>> serverUp_ = std::make_shared<std::atomic<bool>>(false);
    // Declared after serverUp_, so it is destroyed first and its handler never outlives the
    // fixture's copy of the flag.
    HttpTestServer health_;

private:
    // Maps a name to its value before the test, with nullopt meaning it was unset; SetUp fills it
    // and TearDown reads it.
    std::map<std::string, std::optional<std::string>> savedEnv_;
    std::map<std::string, std::optional<std::string>> savedKeys_;
};

} // namespace vivirov::test
