/*
 * Checks ProviderRouter through RouterFixture, whose settings store, fake health server (health_,
 * toggled by serverUp_), temporary folders and environment helpers each test uses. A test sets
 * variables and stored values, calls launch() to build a fresh router, and inspects the offered
 * list, each entry's model, base and key, and the active choice. Stored settings outlive a router
 * within one test, so a second launch() shows what the first one persisted. The launch cases also
 * count requests to the health server, which tells the start-up probe apart from the background
 * probe.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Providers/RizeruLocalProvider.h"
#include "tests/Router/RouterFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using namespace vivirov::test;
using namespace std::chrono_literals;

namespace {

// Copied once so each test can read and write the active id under the same key the router uses.
const std::string kActiveKey = ProviderRouter::kActiveProviderKey;


// The exact stderr line logged when launch switches to a local server that answered; tests count
// it to tell a probe-driven switch from any other choice.
std::string reachableLine(const std::string& base) {
    return "[ProviderRouter] local model server reachable at " + base +
           " \xE2\x80\x94 it answers chats; the in-process engine stays off\n";
}

// Logged when VIVIROV_CHAT_MODEL names a file the router refuses; the path rules expect it once
// per launch or not at all.
const std::string kQwenRefusal =
    "[ProviderRouter] VIVIROV_CHAT_MODEL points at Qwen \xE2\x80\x94 refused; using Core-Only\n";

} // namespace

class ProviderRouterTest : public RouterFixture {};

// ---------------------------------------------------------------------------
// The offered list, in order.

struct ListCase {
    // One row per start-up environment; a null pointer means the variable is unset, not set to an
    // empty string.
    const char* name;
    const char* legacy;       // VIVIROV_SHOW_LEGACY_ENGINES, null: unset
    const char* enableRozazu; // VIVIROV_ENABLE_ROZAZU
    const char* tier;         // VIVIROV_HW_PROFILE
    std::vector<std::string> ids;
};

// The cloud entries always come last, in this order; only the local head changes. "16g", "Medium"
// and "lab" all list rizeru-rozazu, "8g" does not, and VIVIROV_ENABLE_ROZAZU=1 forces it back on a
// small tier. Values such as "true", "yes" or "0" count as off, so both switches are on only at
// exactly "1". With legacy engines on, derevududuv comes first and derov-infinity follows the
// local entries.
TEST_F(ProviderRouterTest, ListsProvidersInOrderBySwitchesAndTier) {
    const std::vector<std::string> cloud = {"anthropic", "openai", "gemini", "grok", "openai-compat"};
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), cloud.begin(), cloud.end());
        return head;
    };
    const ListCase cases[] = {
        {"medium tier", nullptr, nullptr, "16g", with({"rizeru-local", "rizeru-rozazu"})},
        {"medium tier by name", nullptr, nullptr, "Medium", with({"rizeru-local", "rizeru-rozazu"})},
        {"large tier", nullptr, nullptr, "lab", with({"rizeru-local", "rizeru-rozazu"})},
        {"small tier has no multi-drafter", nullptr, nullptr, "8g", with({"rizeru-local"})},
        {"small tier, multi-drafter forced", nullptr, "1", "8gb", with({"rizeru-local", "rizeru-rozazu"})},
        {"switches are on only at exactly 1", "true", "yes", "small", with({"rizeru-local"})},
        {"legacy engines, medium tier", "1", nullptr, "16gb",
         with({"derevududuv", "rizeru-local", "rizeru-rozazu", "derov-infinity"})},
        {"legacy engines, small tier", "1", "0", "8g", with({"derevududuv", "rizeru-local", "derov-infinity"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEnv("VIVIROV_SHOW_LEGACY_ENGINES", c.legacy ? std::optional<std::string>(c.legacy) : std::nullopt);
        setEnv("VIVIROV_ENABLE_ROZAZU", c.enableRozazu ? std::optional<std::string>(c.enableRozazu) : std::nullopt);
        setEnv("VIVIROV_HW_PROFILE", std::string(c.tier));
        // A valid stored active id means launch skips its start-up probe, so each iteration's list
        // does not depend on whether the health server answers.
        store(kActiveKey, "anthropic"); // no start-up probe
        auto router = launch();
        EXPECT_EQ(ids(*router), c.ids);
    }
}

// Besides the table, this checks the base URLs: RIZERU_ROZAZU_URL is taken as given, a trailing
// slash on VIVIROV_COMPAT_BASE_URL is dropped ("/v1/" becomes "/v1"), and rizeru-local points at
// the fixture's health server. A stored model overrides an entry's default model.
TEST_F(ProviderRouterTest, EntriesCarryTheirNamesModelsBasesAndKeys) {
    setEnv("VIVIROV_SHOW_LEGACY_ENGINES", "1");
    setEnv("RIZERU_ROZAZU_URL", "http://127.0.0.1:9095/v1");
    setEnv("VIVIROV_COMPAT_BASE_URL", "http://127.0.0.1:7777/v1/");
    store(kActiveKey, "anthropic");
    store(std::string(ProviderRouter::kModelKeyPrefix) + "gemini", "gemini-custom");
    store(std::string(ProviderRouter::kModelKeyPrefix) + "grok", ""); // a stored empty model wins too
    auto router = launch();

    struct Expect {
        std::string id, displayName, model;
    };
    const Expect expected[] = {
        {"derevududuv", "Local \xC2\xB7 in-process engine",
         home_.path() + "/models/DeepSeek-V4-Core/ZOV4-Core-Only.gguf"},
        {"rizeru-local", "Vivirov Vizivurad \xC2\xB7 27B", "rizeru-qwen3.6-27b"},
        {"rizeru-rozazu", "Vivirov \xC2\xB7 Multi-Drafter", "rozazu-rizeru-27b"},
        {"derov-infinity", "Derov \xE2\x88\x9E \xC2\xB7 local MLX", "unsloth/llama-3-8b"},
        {"anthropic", "Anthropic \xC2\xB7 Claude", "claude-sonnet-4-5-20250929"},
        {"openai", "OpenAI \xC2\xB7 GPT-4o", "gpt-4o"},
        {"gemini", "Google \xC2\xB7 Gemini", "gemini-custom"},
        {"grok", "xAI \xC2\xB7 Grok", ""},
        {"openai-compat", "OpenAI-Compatible", "gpt-4o"},
    };
    // The sizes must match first, so the index loop below cannot read past the router's list.
    ASSERT_EQ(router->providers().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& p = router->providers()[i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(p->id(), expected[i].id);
        EXPECT_EQ(p->displayName(), expected[i].displayName);
        EXPECT_EQ(p->model(), expected[i].model);
    }

    auto rozazu = std::dynamic_pointer_cast<OpenAICompatProvider>(provider(*router, "rizeru-rozazu"));
    ASSERT_TRUE(rozazu);
    EXPECT_EQ(rozazu->configuredBaseURL(), "http://127.0.0.1:9095/v1");
    ASSERT_TRUE(rozazu->apiKey());
    // Only the key's length is checked, not its text.
    EXPECT_EQ(rozazu->apiKey()->size(), 15u);

    auto compat = std::dynamic_pointer_cast<OpenAICompatProvider>(provider(*router, "openai-compat"));
    ASSERT_TRUE(compat);
    EXPECT_EQ(compat->configuredBaseURL(), "http://127.0.0.1:7777/v1");

    auto local = std::dynamic_pointer_cast<RizeruLocalProvider>(provider(*router, "rizeru-local"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->serverBase(), health_.baseURL());
    EXPECT_EQ(local->apiKey(), std::string(RizeruLocalProvider::kPlaceholderKey));
    EXPECT_EQ(provider(*router, "derevududuv")->apiKey(), std::nullopt);

    // With both variables gone, a second launch shows the built-in default bases for the two
    // compatible entries.
    unsetenv("VIVIROV_COMPAT_BASE_URL");
    unsetenv("RIZERU_ROZAZU_URL");
    auto defaults = launch();
    compat = std::dynamic_pointer_cast<OpenAICompatProvider>(provider(*defaults, "openai-compat"));
    rozazu = std::dynamic_pointer_cast<OpenAICompatProvider>(provider(*defaults, "rizeru-rozazu"));
    EXPECT_EQ(compat->configuredBaseURL(), "http://localhost:1234/v1");
    EXPECT_EQ(rozazu->configuredBaseURL(), "http://127.0.0.1:8095");
}

// The in-process entry's model file, and the refusal of Qwen models.
TEST_F(ProviderRouterTest, InProcessModelPathRules) {
    const std::string plain = dir_.write("models/plain.gguf", "GGUF");
    const std::string qwen = dir_.write("models/My-QWEN2-7B.gguf", "GGUF");
    const std::string fallback = home_.path() + "/models/DeepSeek-V4-Core/ZOV4-Core-Only.gguf";
    const std::string storedKey = std::string(ProviderRouter::kModelKeyPrefix) + "derevududuv";

    struct Case {
        const char* name;
        bool legacy;
        std::optional<std::string> vmModel, chatModel, storedModel;
        std::string expected; // empty: not listed
        bool refusal;
    };
    const Case cases[] = {
        {"nothing set", true, {}, {}, {}, fallback, false},
        {"stored model", true, {}, {}, "/m/stored.gguf", "/m/stored.gguf", false},
        {"VIVIROV_VM_MODEL beats the stored model", true, "/m/vm.gguf", {}, "/m/stored.gguf", "/m/vm.gguf", false},
        {"VIVIROV_VM_MODEL counts even when empty", true, "", {}, "/m/stored.gguf", "", false},
        {"existing chat model is the default", true, {}, plain, {}, plain, false},
        {"missing chat model is ignored", true, {}, dir_.file("models/absent.gguf"), {}, fallback, false},
        {"Qwen chat model is refused", true, {}, qwen, {}, fallback, true},
        {"refused on every build, listed or not", false, {}, qwen, {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEnv("VIVIROV_SHOW_LEGACY_ENGINES", c.legacy ? std::optional<std::string>("1") : std::nullopt);
        setEnv("VIVIROV_VM_MODEL", c.vmModel);
        setEnv("VIVIROV_CHAT_MODEL", c.chatModel);
        // Cleared on every iteration so a stored model from an earlier case cannot leak into the
        // next one; "anthropic" is stored as the active id so no start-up probe runs.
        auto s = settings();
        s->clear();
        s->setValue(QString::fromStdString(kActiveKey), "anthropic");
        if (c.storedModel) s->setValue(QString::fromStdString(storedKey), QString::fromStdString(*c.storedModel));
        s->sync();

        StderrCapture capture;
        auto router = launch();
        const std::string logged = capture.text();
        // The log is streamed on failure so a missing or doubled refusal line can be read from the
        // test output.
        EXPECT_EQ(countOf(logged, kQwenRefusal), c.refusal ? 1u : 0u) << logged;
        auto inProcess = provider(*router, "derevududuv");
        if (c.legacy) {
            ASSERT_TRUE(inProcess);
            EXPECT_EQ(inProcess->model(), c.expected);
        } else {
            EXPECT_FALSE(inProcess);
        }
    }
}

// ---------------------------------------------------------------------------
// The active choice at launch.

struct LaunchCase {
    // storedAfter is the active id in settings after launch, nullopt when nothing is written;
    // current is the id of the provider current() returns, which falls back to rizeru-local when
    // the active id is not listed.
    const char* name;
    std::optional<std::string> forced; // VIVIROV_PROVIDER
    std::optional<std::string> stored; // active id stored before launch
    bool serverUp;
    bool legacy;
    std::string active;
    std::optional<std::string> storedAfter;
    std::string current;
    size_t healthProbes;  // the start-up probe plus the background one
    bool switchedToLocal; // the reachable line, and ready at once
};

// Read from the rows: the start-up probe runs only when nothing, an empty id, "derevududuv" or
// "local-qwen" is stored, and never when VIVIROV_PROVIDER is non-empty. When it finds the server,
// no background probe follows (one request); otherwise the background probe adds a second. Nothing
// stored writes nothing, but an empty stored id is replaced by "derevududuv", while "local-qwen"
// is left as stored. A forced id is active without being stored, and an unknown one stays active
// with current() on rizeru-local.
TEST_F(ProviderRouterTest, ChoosesTheActiveProviderAtLaunch) {
    const LaunchCase cases[] = {
        {"nothing stored, no server", {}, {}, false, false, "derevududuv", {}, "rizeru-local", 2, false},
        {"nothing stored, legacy engines", {}, {}, false, true, "derevududuv", {}, "derevududuv", 2, false},
        {"nothing stored, server answers", {}, {}, true, false, "rizeru-local", "rizeru-local", "rizeru-local", 1,
         true},
        {"stored in-process, server answers", {}, "derevududuv", true, true, "rizeru-local", "rizeru-local",
         "rizeru-local", 1, true},
        {"stored valid id: no start-up probe", {}, "anthropic", true, false, "anthropic", "anthropic", "anthropic", 1,
         false},
        {"stored local-qwen, no server", {}, "local-qwen", false, false, "derevududuv", "local-qwen", "rizeru-local",
         2, false},
        {"stored local-qwen, server answers", {}, "local-qwen", true, false, "rizeru-local", "rizeru-local",
         "rizeru-local", 1, true},
        {"stored empty id", {}, "", false, false, "derevududuv", "derevududuv", "rizeru-local", 2, false},
        {"stored unknown id", {}, "retired-engine", true, false, "retired-engine", "retired-engine", "rizeru-local", 1,
         false},
        {"variable wins, not stored", "gemini", "anthropic", true, false, "gemini", "anthropic", "gemini", 1, false},
        {"empty variable is ignored", "", "openai", false, false, "openai", "openai", "openai", 1, false},
        {"unknown variable stays active", "bogus", {}, true, false, "bogus", {}, "rizeru-local", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEnv("VIVIROV_PROVIDER", c.forced);
        setEnv("VIVIROV_SHOW_LEGACY_ENGINES", c.legacy ? std::optional<std::string>("1") : std::nullopt);
        auto s = settings();
        s->clear();
        if (c.stored) s->setValue(QString::fromStdString(kActiveKey), QString::fromStdString(*c.stored));
        s->sync();
        *serverUp_ = c.serverUp;
        // The server's request count grows across iterations, so every wait below is measured from
        // this baseline.
        const size_t before = health_.requestCount();

        StderrCapture capture;
        auto router = launch();
        auto local = std::dynamic_pointer_cast<RizeruLocalProvider>(provider(*router, "rizeru-local"));
        const bool readyAtOnce = local && local->isReady();
        const std::string logged = capture.text();

        EXPECT_EQ(router->activeProviderID(), c.active);
        EXPECT_EQ(stored(kActiveKey), c.storedAfter);
        EXPECT_EQ(router->current()->id(), c.current);
        EXPECT_EQ(countOf(logged, reachableLine(health_.baseURL())), c.switchedToLocal ? 1u : 0u) << logged;
        // Ready at once only through the launch probe; without it a server
        // that answers may be learnt of any time from the background probe.
        if (c.switchedToLocal) EXPECT_TRUE(readyAtOnce);
        if (!c.serverUp) EXPECT_FALSE(readyAtOnce);

        // The background probe makes the local server's readiness known soon.
        EXPECT_TRUE(health_.waitForRequests(before + c.healthProbes));
        if (c.serverUp) {
            EXPECT_TRUE(waitUntil([&] { return local->isReady(); }));
        }
        // Waiting a further 150 ms for one request too many catches a probe that repeats or runs
        // twice.
        EXPECT_FALSE(health_.waitForRequests(before + c.healthProbes + 1, 150ms)) << "an extra health probe";
        // Every request seen so far, including those of earlier iterations, went to the health
        // path only.
        for (const auto& request : health_.requests()) EXPECT_EQ(request.target, "/health");
    }
}

// The local slot a swapped-in server made active holds for that run only:
// the server ends with the app, and the next start comes up on the
// provider the user chose, however the app ended.
TEST_F(ProviderRouterTest, ASwapsActivationIsForThisRunOnly) {
    // activateForThisRun changes only the in-memory choice: the stored id stays "anthropic", an
    // unlisted id is ignored, and a relaunch after the router is destroyed comes back on the
    // stored id.
    store(kActiveKey, "anthropic");
    auto router = launch();
    router->activateForThisRun("rizeru-local");
    EXPECT_EQ(router->activeProviderID(), "rizeru-local");
    router->activateForThisRun("no-such-provider");
    EXPECT_EQ(router->activeProviderID(), "rizeru-local") << "an id not listed changes nothing";
    EXPECT_EQ(stored(kActiveKey), "anthropic");
    router.reset();
    EXPECT_EQ(launch()->activeProviderID(), "anthropic");
}

// A model loaded into the app's engine can be chosen for a chat: the
// in-process provider is listed from then on, once.
TEST_F(ProviderRouterTest, TheInProcessProviderIsOfferedOnceAModelIsLoaded) {
    // Without legacy engines the in-process entry is absent at launch; offering it twice must list
    // it once, and activate accepts it afterwards because it is now listed.
    store(kActiveKey, "anthropic");
    auto router = launch();
    EXPECT_EQ(provider(*router, "derevududuv"), nullptr);
    router->offerInProcess();
    router->offerInProcess();
    const auto listed = ids(*router);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "derevududuv"), 1);
    router->activate("derevududuv");
    EXPECT_EQ(router->current()->id(), "derevududuv");
}

// A port that accepts connections and never answers must not hold the launch
// past the probe's limit (1.5 s plus half a second of grace).
TEST_F(ProviderRouterTest, StartupProbeIsBoundedAgainstABlackHole) {
    // Binding to a zeroed address lets the kernel pick a free loopback port, which getsockname
    // then reads back into addr for the probe URL.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 16), 0); // the kernel completes handshakes; nothing reads or answers
    // Non-blocking, so the accept4 below returns at once with -1 if the probe never connected
    // instead of hanging the test.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    setenv("VIVIROV_RIZERU_BASE_URL", ("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    auto router = launch();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // A probe that times out counts as no server: the in-process id becomes active and nothing is
    // stored, as in the "nothing stored, no server" launch case.
    EXPECT_EQ(router->activeProviderID(), "derevududuv");
    EXPECT_EQ(stored(kActiveKey), std::nullopt);
    // 2 s allowed, plus a margin for a loaded machine; a hang would be far longer.
    EXPECT_LT(elapsed, 5s);
    int probe = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK); // the probe did knock
    EXPECT_GE(probe, 0);
    if (probe >= 0) close(probe);
    close(fd);
}

// ---------------------------------------------------------------------------
// Changes after launch.

TEST_F(ProviderRouterTest, ActivateChangesOnlyToListedProvidersAndPersists) {
    // An unlisted id changes nothing: the sentinel value shows no write happened, and no signal is
    // sent. A listed id is made current, stored and announced once. Assigning the Qt property
    // bypasses the listing check, so even an unknown id is kept, stored and announced, while
    // current() falls back to rizeru-local.
    store(kActiveKey, "anthropic");
    auto router = launch();
    std::vector<QString> announced;
    QObject::connect(router.get(), &ProviderRouter::activeProviderIDChanged,
                     [&](const QString& id) { announced.push_back(id); });

    store(kActiveKey, "sentinel"); // to see whether anything is written
    router->activate("no-such-provider");
    EXPECT_EQ(router->activeProviderID(), "anthropic");
    EXPECT_EQ(stored(kActiveKey), "sentinel");
    EXPECT_TRUE(announced.empty());

    router->activate("grok");
    EXPECT_EQ(router->current()->id(), "grok");
    EXPECT_EQ(stored(kActiveKey), "grok");
    EXPECT_EQ(announced, std::vector<QString>{"grok"});

    // Views assign through the property; any id is kept and persisted.
    router->setProperty("activeProviderID", QStringLiteral("self-test-stub"));
    EXPECT_EQ(router->activeProviderID(), "self-test-stub");
    EXPECT_EQ(stored(kActiveKey), "self-test-stub");
    EXPECT_EQ(router->current()->id(), "rizeru-local");
    EXPECT_EQ(announced.size(), 2u);

    // The next launch starts from what was stored.
    router = launch();
    EXPECT_EQ(router->activeProviderID(), "self-test-stub");
}

TEST_F(ProviderRouterTest, StoredModelIsAppliedNowAndAtTheNextLaunch) {
    // setStoredModel changes the live provider's model at once and writes the key
    // "vivirov.vizivurad.model." followed by the id; an unlisted id is still stored, and the next
    // launch applies the stored model.
    store(kActiveKey, "anthropic");
    auto router = launch();
    auto openai = provider(*router, "openai");
    router->setStoredModel("openai", "gpt-4.1-mini");
    EXPECT_EQ(openai->model(), "gpt-4.1-mini");
    EXPECT_EQ(stored("vivirov.vizivurad.model.openai"), "gpt-4.1-mini");

    router->setStoredModel("not-listed", "m1"); // stored whether or not listed
    EXPECT_EQ(stored("vivirov.vizivurad.model.not-listed"), "m1");

    auto next = launch();
    EXPECT_EQ(provider(*next, "openai")->model(), "gpt-4.1-mini");
}

TEST_F(ProviderRouterTest, UsageAccumulatesPerProvider) {
    // Totals add field by field per provider id, so 100+50 and 20+5 give {150, 25}; every
    // accumulate call emits the change signal, three in all here. The Qt property publishes the
    // same totals as a map of maps, and a new launch starts from an empty map, so totals are never
    // stored.
    store(kActiveKey, "anthropic");
    auto router = launch();
    int changes = 0;
    QObject::connect(router.get(), &ProviderRouter::accumulatedUsageChanged, [&] { ++changes; });

    EXPECT_TRUE(router->accumulatedUsage().empty());
    router->accumulate("anthropic", {100, 20});
    router->accumulate("anthropic", {50, 5});
    router->accumulate("gemini", {7, 3});
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(router->accumulatedUsage().at("anthropic"), (TokenUsage{150, 25}));
    EXPECT_EQ(router->accumulatedUsage().at("gemini"), (TokenUsage{7, 3}));

    const QVariantMap published = router->property("accumulatedUsage").toMap();
    const QVariantMap anthropic = published.value("anthropic").toMap();
    EXPECT_EQ(anthropic.value("promptTokens").toLongLong(), 150);
    EXPECT_EQ(anthropic.value("completionTokens").toLongLong(), 25);

    EXPECT_TRUE(launch()->accumulatedUsage().empty()); // totals are per launch
}

// ---------------------------------------------------------------------------
// The user's sampling values.

TEST_F(ProviderRouterTest, SamplingValuesAreStoredAppliedToEveryProviderAndReset) {
    ScopedEnv env("VIVIROV_VM_NPREDICT", std::nullopt);
    // The body the provider of that id would send now.
    auto localBody = [](const ProviderRouter& router, const std::string& id) {
        auto p = std::dynamic_pointer_cast<OpenAIProvider>(provider(router, id));
        EXPECT_TRUE(p) << id;
        if (!p) return json::Value();
        return json::parse(p->buildRequest({ProviderChatMessage::make(ProviderRole::user, "hi")}, {}, 0.5).body).value();
    };
    auto router = launch();
    // A fresh router starts from the default values, whose top_p, as the reset below shows,
    // appears in the request body as 0.9.
    EXPECT_EQ(router->sampling(), SamplingValues{});
    int changes = 0;
    QObject::connect(router.get(), &ProviderRouter::samplingChanged, [&] { ++changes; });

    SamplingValues values;
    values.temperature = 1.2;
    values.topP = 0.75;
    values.topK = 12;
    values.minP = 0.1;
    values.repeatPenalty = 1.5;
    values.tokenLimit = 3072;
    router->setSampling(values);
    EXPECT_EQ(changes, 1);
    // Setting values equal to the current ones emits no signal, so the count stays at one.
    router->setSampling(values); // the same values again: nothing to tell
    EXPECT_EQ(changes, 1);
    for (const char* id : {"rizeru-local", "openai-compat"}) {
        const json::Value body = localBody(*router, id);
        EXPECT_EQ(body["top_p"], 0.75) << id;
        EXPECT_EQ(body["top_k"], 12) << id;
        EXPECT_EQ(body["min_p"], 0.1) << id;
        EXPECT_EQ(body["repeat_penalty"], 1.5) << id;
        EXPECT_EQ(body["max_tokens"], 3072) << id;
    }
    provider(*router, "openai")->setApiKey("sk-test");
    // OpenAI's own API takes the limit under its current name.
    EXPECT_EQ(localBody(*router, "openai")["max_completion_tokens"], 3072);

    // An endpoint added afterwards asks with them too.
    router->customProviders().append(CustomProviderStore::make("Box", "http://127.0.0.1:9", "m"));
    const std::string custom = router->customProviders().providers().at(0).id;
    EXPECT_EQ(localBody(*router, custom)["top_k"], 12);

    // The next launch reads them back.
    router.reset();
    auto again = launch();
    EXPECT_EQ(again->sampling(), values);
    EXPECT_EQ(localBody(*again, "rizeru-local")["repeat_penalty"], 1.5);

    // Resetting restores the defaults in the live providers and removes the stored keys instead of
    // writing the defaults back.
    again->resetSampling();
    EXPECT_EQ(again->sampling(), SamplingValues{});
    EXPECT_EQ(localBody(*again, "rizeru-local")["top_p"], 0.9);
    EXPECT_FALSE(stored(std::string(SamplingStore::kGroup) + "/topP"));
}

TEST_F(ProviderRouterTest, StoredSamplingValuesThatAreUnreadableOrOutOfRangeAreMended) {
    // Each stored value is checked on its own: unreadable text falls back to the default, 5000 is
    // lowered to kMaxTopK and 0.5 is raised to kMinRepeatPenalty, while every field left unstored
    // keeps its default.
    const std::string group = std::string(SamplingStore::kGroup) + "/";
    store(group + "temperature", "warm");
    store(group + "topK", "5000");
    store(group + "repeatPenalty", "0.5");
    store(group + "tokenLimit", "lots");
    auto router = launch();
    SamplingValues expected;
    expected.topK = SamplingValues::kMaxTopK;
    expected.repeatPenalty = SamplingValues::kMinRepeatPenalty;
    EXPECT_EQ(router->sampling(), expected);
}
