/*
 * Tests CapabilityManifest::build, which takes a ToolRegistry, readiness flags for browser, web,
 * image generation and vision, a provider id and a display name. It returns the tools offered to
 * the model and a description sentence. The tool count is capped at 12 for provider ids starting
 * "rizeru-" and 24 otherwise, unless VIVIROV_MAX_TOOLS holds a valid count. When the cap removes
 * tools, the priority names come first. The readiness filters apply after the cap. MaxToolsEnv
 * gives each case its own value of the variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "VivirovKit/Tools/CapabilityManifest.h"
#include "VivirovKit/Tools/ToolRegistry.h"

using namespace vivirov;

namespace {

// Sets or clears VIVIROV_MAX_TOOLS for one scope.
class MaxToolsEnv {
public:
    // The earlier value is saved so the destructor can put it back. This stops one case's setting
    // from leaking into the next case or into other tests. nullopt means the variable is unset.
    explicit MaxToolsEnv(std::optional<std::string> value) {
        if (const char* old = std::getenv(kName)) old_ = old;
        if (value) setenv(kName, value->c_str(), 1);
        else unsetenv(kName);
    }
    // Restores the saved value, or unsets the variable if there was none.
    ~MaxToolsEnv() {
        if (old_) setenv(kName, old_->c_str(), 1);
        else unsetenv(kName);
    }

private:
    static constexpr const char* kName = "VIVIROV_MAX_TOOLS";
    std::optional<std::string> old_;
};

// Only names matter here: each tool gets an empty description, no parameters, and a handler
// returning an empty string.
void registerAll(ToolRegistry& registry, const std::vector<std::string>& names) {
    for (const auto& name : names)
        registry.registerTool(ToolSchema{name, "", {}}, [](const std::map<std::string, std::string>&) {
            return std::string();
        });
}

// `count` filler tools named t00, t01, … plus the given ones.
std::vector<std::string> withFiller(std::vector<std::string> names, int count) {
    // Numbers below 10 get a leading zero so name order equals number order: i = 3 gives "t03" and
    // i = 12 gives "t12".
    for (int i = 0; i < count; ++i) names.push_back((i < 10 ? "t0" : "t") + std::to_string(i));
    return names;
}

std::vector<std::string> toolNames(const CapabilityManifest& manifest) {
    std::vector<std::string> out;
    for (const auto& tool : manifest.tools) out.push_back(tool.name);
    return out;
}

// All four flags are true so no readiness filter removes a tool. The default provider id
// "anthropic" gets the cap of 24.
CapabilityManifest allReady(const ToolRegistry& registry, std::string providerID = "anthropic") {
    return CapabilityManifest::build(registry, true, true, true, true, providerID, "Claude");
}

} // namespace

// An environment value overrides the provider's cap only when it is a plain non-negative count:
// "0" and "+5" are used. An empty value, letters, a leading space, a negative number or a value
// over 64 bits keeps the provider's cap. A cap above the 30 registered tools keeps them all.
TEST(CapabilityManifest, CapFromProviderAndEnvironment) {
    struct Case {
        std::optional<std::string> env;
        const char* provider;
        size_t expected; // of 30 registered tools
    };
    const Case cases[] = {
        {std::nullopt, "anthropic", 24},
        {std::nullopt, "rizeru-local", 12},
        {std::nullopt, "rizeru-rozazu", 12},
        {std::nullopt, "Rizeru-local", 24}, // the prefix is case-sensitive
        {"0", "anthropic", 0},
        {"+5", "anthropic", 5},
        {"", "anthropic", 24},
        {"abc", "anthropic", 24},
        {" 12", "anthropic", 24},
        {"12.5", "rizeru-local", 12},
        {"18446744073709551616", "anthropic", 24}, // beyond 64 bits
        {"-3", "anthropic", 24},                   // never a count to keep
        {"100", "rizeru-local", 30},
    };
    ToolRegistry registry;
    registerAll(registry, withFiller({}, 30));
    for (const auto& c : cases) {
        // Declared inside the loop, so the variable is restored after every case.
        MaxToolsEnv env(c.env);
        EXPECT_EQ(allReady(registry, c.provider).tools.size(), c.expected)
            << (c.env ? "'" + *c.env + "'" : "unset") << " " << c.provider;
    }
}

// With 30 tools and a cap of 24, the five listed names come first in priority order. The remaining
// 19 slots go to fillers t00 through t18 in name order. When nothing is removed, plain name order
// holds and browser_navigate sorts first.
TEST(CapabilityManifest, PriorityOrderOnlyWhenTheCapBites) {
    // The variable is unset so the provider's cap applies.
    MaxToolsEnv env(std::nullopt);
    const std::vector<std::string> listed = {"web_search", "browser_navigate", "execute_bash", "write_file",
                                             "read_file"};
    {
        ToolRegistry registry;
        registerAll(registry, withFiller(listed, 25)); // 30 tools, cap 24
        auto names = toolNames(allReady(registry));
        std::vector<std::string> expected = {"read_file", "write_file", "execute_bash", "web_search",
                                             "browser_navigate"};
        for (int i = 0; i < 19; ++i) expected.push_back((i < 10 ? "t0" : "t") + std::to_string(i));
        EXPECT_EQ(names, expected);
    }
    {
        ToolRegistry registry;
        registerAll(registry, withFiller(listed, 15)); // 20 tools: name order, nothing removed
        auto names = toolNames(allReady(registry));
        ASSERT_EQ(names.size(), 20u);
        EXPECT_EQ(names.front(), "browser_navigate");
        EXPECT_LT(std::find(names.begin(), names.end(), "browser_navigate"),
                  std::find(names.begin(), names.end(), "read_file"));
    }
}

// Every name of the priority list keeps its place when the cap bites,
// registered or not by a host tool: a plug-in tool of one of these names is
// kept ahead of the unlisted ones.
TEST(CapabilityManifest, AllTenPriorityNamesTakeTheirRanks) {
    // The ten priority names in rank order.
    const std::vector<std::string> ranked = {"read_file",  "write_file", "edit_file",    "execute_bash",
                                             "bash_command", "list_files", "web_search", "search_files",
                                             "browser_navigate", "browser_read"};
    ToolRegistry registry;
    // Unlisted names that sort before every listed one, and the listed ones backwards.
    registerAll(registry, {"aaa", "abc", "b_tool"});
    registerAll(registry, std::vector<std::string>(ranked.rbegin(), ranked.rend()));
    // A cap of 10 over 13 tools drops exactly the three unlisted ones.
    MaxToolsEnv env(std::string("10"));
    EXPECT_EQ(toolNames(allReady(registry)), ranked);
}

// Browser off removes the browser_ tools, and web off removes WEB_SEARCH_PRO but keeps web_fetch.
// Image generation off removes both image tools, so matching ignores case. Results stay in byte
// order, with uppercase names first.
TEST(CapabilityManifest, ReadinessFilters) {
    MaxToolsEnv env(std::nullopt);
    ToolRegistry registry;
    registerAll(registry, {"WEB_SEARCH_PRO", "web_fetch", "browser_navigate", "browser_read", "image_generate",
                           "Generate_Image_HD", "read_file"});
    struct Case {
        bool browser, web, imageGen;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {true, true, true,
         {"Generate_Image_HD", "WEB_SEARCH_PRO", "browser_navigate", "browser_read", "image_generate", "read_file",
          "web_fetch"}},
        {true, false, true,
         {"Generate_Image_HD", "browser_navigate", "browser_read", "image_generate", "read_file", "web_fetch"}},
        {false, true, true, {"Generate_Image_HD", "WEB_SEARCH_PRO", "image_generate", "read_file", "web_fetch"}},
        {true, true, false, {"WEB_SEARCH_PRO", "browser_navigate", "browser_read", "read_file", "web_fetch"}},
    };
    for (const auto& c : cases) {
        // Provider "x" gets the cap of 24, which is above these seven tools, so only the flags
        // remove anything.
        auto manifest = CapabilityManifest::build(registry, c.browser, c.web, c.imageGen, false, "x", "X");
        EXPECT_EQ(toolNames(manifest), c.expected) << c.browser << c.web << c.imageGen;
    }
}

// The rizeru-local cap of 12 keeps read_file, web_search and ten fillers first. Web off then
// removes web_search, leaving 11.
TEST(CapabilityManifest, TheCapComesBeforeTheFilters) {
    MaxToolsEnv env(std::nullopt);
    ToolRegistry registry;
    registerAll(registry, withFiller({"read_file", "web_search"}, 20));
    auto manifest = CapabilityManifest::build(registry, true, false, true, true, "rizeru-local", "Rizeru");
    EXPECT_EQ(manifest.tools.size(), 11u);
}

// The sentence lists the tool names, the active brain and each capability's state. Web appears
// only when on, while browser, image generation and vision each have an off wording.
TEST(CapabilityManifest, Description) {
    MaxToolsEnv env(std::nullopt);
    ToolRegistry registry;
    registerAll(registry, {"read_file", "web_search"});
    EXPECT_EQ(CapabilityManifest::build(registry, true, true, false, true, "anthropic", "Claude").description,
              "You currently have: read_file, web_search. Active brain: Claude. Browser LOADED. Web ON. "
              "No image-gen. Vision ON. Call ONLY the tools listed above; do not invent others.");
    // Web off is left out, not negated.
    EXPECT_EQ(CapabilityManifest::build(registry, false, false, true, false, "x", "Local").description,
              "You currently have: read_file. Active brain: Local. Browser OFF. Image-gen ON. No vision. "
              "Call ONLY the tools listed above; do not invent others.");

    // A cap of 0 leaves no tools, and the list reads "(none)". rfind at position 0 checks the
    // prefix.
    MaxToolsEnv none("0");
    auto empty = allReady(registry);
    EXPECT_TRUE(empty.tools.empty());
    EXPECT_EQ(empty.description.rfind("You currently have: (none). Active brain: Claude.", 0), 0u);
}
