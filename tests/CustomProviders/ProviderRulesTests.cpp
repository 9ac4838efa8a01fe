/*
 * Tests the rules behind the provider settings: cleaning and checking base URLs and keys, the
 * preset list for the add form, and the kind, status label, activation and help text of built-in
 * and custom rows. Status functions read a KeyStoreSnapshot, which holds stored key account names
 * and an optional stored base URL. Some calls also pass a Reach value from a probe of a local
 * endpoint.
 */
#include <gtest/gtest.h>

#include "VivirovVizivurad/Core/Providers/CustomPreset.h"
#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"
#include "VivirovVizivurad/Core/Providers/ProviderRowRules.h"

namespace vivirov::test {
namespace {

using namespace providerinput;

TEST(ProviderInput, BaseURLsAreCleanedThenChecked) {
    // Surrounding whitespace and trailing slashes are removed, so a URL made only of slashes
    // cleans to the empty string.
    EXPECT_EQ(cleanedBaseURL(" \thttp://127.0.0.1:1234/v1//\n"), "http://127.0.0.1:1234/v1");
    EXPECT_EQ(cleanedBaseURL("///"), "");
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:1234/v1", nullptr},
        {"HTTPS://api.groq.com/openai/v1", nullptr},
        {"http://user:pw@host.example:8080", nullptr},
        {"http://[::1]:8080/v1", nullptr},
        {"", kBadScheme},
        {"127.0.0.1:1234/v1", kBadScheme},
        {"ftp://host/v1", kBadScheme},
        {"http:", kBadScheme},
        {"http:///v1", kNoHost},
        {"https://:8080/v1", kNoHost},
        {"http://my host/v1", kNoHost},
    };
    for (const auto& [url, problem] : cases)
        EXPECT_EQ(baseURLProblem(url), problem ? std::optional<std::string>(problem) : std::nullopt) << url;
}

TEST(ProviderInput, KeysAreOneLineWithoutSpaces) {
    const std::pair<const char*, bool> cases[] = {
        {"sk-abc123", true},   {"", true},         {"sk abc", false},         {"sk-a\nb", false},
        {"sk-a\tb", false},    {"sk-\x7f", false}, {"sk-\xC2\xA0x", false}, {"cl\xC3\xA9-key", true},
    };
    // keyProblem returns a message only for a bad key. The empty key passes, while spaces, tabs,
    // line breaks and control characters fail.
    for (const auto& [key, ok] : cases) EXPECT_EQ(!keyProblem(key), ok) << key;
    EXPECT_EQ(keyProblem("a b"), std::optional<std::string>("An API key is one line without spaces."));
}

TEST(AddFormInput, PresetsInOrderWithCloudHostsOnHttps) {
    const auto presets = CustomPreset::all();
    const char* names[] = {"Groq", "OpenRouter", "Together", "Mistral", "LM Studio", "Ollama"};
    const char* paths[] = {"/openai/v1", "/api/v1", "/v1", "/v1", "/v1", "/v1"};
    ASSERT_EQ(presets.size(), 6u);
    for (size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].name, names[i]);
        EXPECT_TRUE(presets[i].baseURL.endsWith(paths[i])) << presets[i].baseURL.toStdString();
        EXPECT_FALSE(presets[i].baseURL.endsWith("/v1/"));
        // The first four presets are on https and not local; the last two are local servers on
        // plain http.
        EXPECT_EQ(isLocalEndpoint(presets[i].baseURL.toStdString()), i >= 4);
        EXPECT_EQ(presets[i].baseURL.startsWith("https://"), i < 4);
        EXPECT_FALSE(baseURLProblem(presets[i].baseURL.toStdString()));
    }
    EXPECT_EQ(presets[4].baseURL, "http://127.0.0.1:1234/v1");
    EXPECT_EQ(presets[5].baseURL, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(presets[0].modelHint, "e.g. llama-3.3-70b-versatile");
    EXPECT_EQ(presets[4].modelHint, "the id LM Studio lists for the loaded model");
    EXPECT_NE(presets[0].id, CustomPreset::all()[0].id) << "each list makes its own ids";
    // selectedBy compares the name exactly, so a trailing space no longer selects the preset.
    EXPECT_TRUE(presets[4].selectedBy("LM Studio", "http://127.0.0.1:1234/v1"));
    EXPECT_FALSE(presets[4].selectedBy("LM Studio ", "http://127.0.0.1:1234/v1"));
}

TEST(BuiltInRows, StatusActivationAndCredentialsById) {
    KeyStoreSnapshot none;
    // keyed has two key accounts and no stored base URL; baseOnly has one account and a stored
    // base URL.
    KeyStoreSnapshot keyed{{"Anthropic", "OpenAI-Compat"}, std::nullopt};
    KeyStoreSnapshot baseOnly{{"OpenAI-Compat-Base"}, "http://127.0.0.1:1234/v1"};
    struct Case {
        const char* id;
        bool providerReady;
        const KeyStoreSnapshot* keys;
        const char* kind;
        const char* status;
        bool canActivate;
        const char* help;
    } cases[] = {
        {"derevududuv", false, &none, "Local", "engine", true, "Route chat through X"},
        {"rizeru-local", true, &none, "Local Server", "online", true, "Route chat through X"},
        {"rizeru-local", false, &none, "Local Server", "offline", true, "Route chat through X"},
        {"derov-infinity", false, &none, "LAN", "endpoint", true, "Route chat through X"},
        {"anthropic", true, &none, "Cloud", "unconfigured", false, "Enter an API key first"},
        {"anthropic", false, &keyed, "Cloud", "key on file", true, "Route chat through X"},
        {"grok", false, &keyed, "Cloud", "unconfigured", false, "Enter an API key first"},
        {"openai-compat", false, &none, "Cloud", "unconfigured", false, "Enter an API key first"},
        {"openai-compat", false, &baseOnly, "Cloud", "endpoint", true, "Route chat through X"},
        {"openai-compat", false, &keyed, "Cloud", "key on file", true, "Route chat through X"},
        {"rizeru-rozazu", true, &none, "Cloud", "ready", true, "Route chat through X"},
        {"rizeru-rozazu", false, &none, "Cloud", "unconfigured", false, "Enter an API key first"},
    };
    // A key stored for one cloud id does not configure another, and openai-compat can activate
    // from baseOnly with the label endpoint. The help text either names the provider, here X, or
    // asks for a key.
    for (const auto& c : cases) {
        const auto s = builtInStatus(c.id, "X", c.providerReady, *c.keys);
        EXPECT_EQ(builtInTraits(c.id).kind, c.kind) << c.id;
        EXPECT_EQ(s.label, c.status) << c.id;
        // configured is true for every label except unconfigured and offline.
        EXPECT_EQ(s.configured, s.label != "unconfigured" && s.label != "offline") << c.id;
        EXPECT_EQ(s.canActivate, c.canActivate) << c.id;
        EXPECT_EQ(s.activateHelp, c.help) << c.id;
    }

    EXPECT_EQ(builtInTraits("anthropic").keyPlaceholder, "Paste Anthropic API key");
    EXPECT_EQ(builtInTraits("gemini").keyAccount, std::optional<std::string>("Gemini"));
    EXPECT_EQ(builtInTraits("openai-compat").keyPlaceholder,
              "API key for the compatible endpoint (optional for local servers)");
    EXPECT_TRUE(builtInTraits("openai-compat").isCompatSlot);
    EXPECT_EQ(builtInTraits("rizeru-local").hintText,
              QString::fromUtf8("Endpoint http://127.0.0.1:8080/v1 \xE2\x80\x94 no key required."));
    const auto other = builtInTraits("rizeru-rozazu");
    EXPECT_EQ(other.icon, "brain");
    EXPECT_FALSE(other.keyAccount);
    EXPECT_TRUE(other.hintText.isEmpty()) << "no credential line";
}

TEST(CustomRows, ReadinessAndKind) {
    const CustomProvider local{"cp-0000000a", "LM", "http://127.0.0.1:1234/v1", "m"};
    const CustomProvider remote{"cp-0000000b", "Groq", "https://api.groq.com/openai/v1", ""};
    KeyStoreSnapshot none;
    KeyStoreSnapshot remoteKeyed{{remote.keyAccount()}, "https://api.groq.com/openai/v1"};

    EXPECT_EQ(customKind(local), "Local");
    EXPECT_EQ(customKind(remote), "Cloud");
    for (const char* base : {"http://localhost:8080/v1", "http://[::1]:1234", "http://0.0.0.0:9"})
        EXPECT_EQ(customKind({"cp-1", "x", base, "m"}), "Local") << base;
    for (const char* base : {"http://192.168.1.5:1234/v1", "http://localhost.example.local/v1"})
        EXPECT_EQ(customKind({"cp-1", "x", base, "m"}), "LAN") << base;
    // A local endpoint needs no key, so it reads endpoint and can activate. The remote one is
    // unconfigured until its own key account is in the snapshot, and then its help names it.
    EXPECT_EQ(customStatus(local, none).label, "endpoint");
    EXPECT_TRUE(customStatus(local, none).canActivate);
    EXPECT_EQ(customStatus(remote, none).label, "unconfigured");
    EXPECT_EQ(customStatus(remote, none).activateHelp, "Enter an API key first");
    EXPECT_EQ(customStatus(remote, remoteKeyed).label, "key on file");
    EXPECT_EQ(customStatus(remote, remoteKeyed).activateHelp, "Route chat through Groq");
}

// A local endpoint's dot follows its probe, with a key on file or without:
// green and "online" only while it answers. It can be made active while down
// (it may be started later).
TEST(ProviderRows, LocalEndpointsFollowTheirProbe) {
    const CustomProvider local{"cp-0000000a", "LM", "http://127.0.0.1:1234/v1", "m"};
    KeyStoreSnapshot none;
    KeyStoreSnapshot keyed{{local.keyAccount()}, ""};
    struct Case { Reach reach; bool green; const char* label; };
    const Case cases[] = {{Reach::answers, true, "online"}, {Reach::silent, false, "offline"},
                          {Reach::checking, false, "checking\u2026"}};
    for (const auto& c : cases) {
        // The same three probe results apply to two custom rows, one with a key and one without,
        // and to two built-in ids alike.
        for (const RowStatus& s : {customStatus(local, none, c.reach), customStatus(local, keyed, c.reach),
                                   builtInStatus("rizeru-rozazu", "MD", true, none, c.reach),
                                   builtInStatus("derov-infinity", "Derov", true, none, c.reach)}) {
            EXPECT_EQ(s.configured, c.green) << c.label;
            EXPECT_EQ(s.label.toStdString(), c.label);
            EXPECT_TRUE(s.canActivate);
        }
    }
    // The local server's own reachability cache (a probe of its address) speaks for it.
    EXPECT_EQ(builtInStatus("rizeru-local", "R", true, none, Reach::checking).label, "online");
    // Here the label follows providerReady and ignores Reach: true reads online while checking,
    // and false reads offline while answering.
    EXPECT_EQ(builtInStatus("rizeru-local", "R", false, none, Reach::answers).label, "offline");
    // No probe speaks for a cloud provider or the in-process engine.
    EXPECT_EQ(builtInStatus("derevududuv", "E", true, none, Reach::notLocal).label, "engine");
}

} // namespace
} // namespace vivirov::test
