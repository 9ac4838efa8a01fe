/*
 * Builds the tool list and the status text that tell the model what it may call. Tool schemas
 * arrive ordered by name. When there are more than the cap, they are reordered by ToolVocabulary's
 * manifest rank and cut to the cap. Tools whose service is not ready are then removed by name. The
 * survivors and a status summary are joined into one description, and the survivors are returned
 * with it.
 */
#include "VivirovKit/Tools/CapabilityManifest.h"

#include <algorithm>

#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovKit/Tools/ToolVocabulary.h"

namespace vivirov {

namespace {

int priorityRank(const std::string& name) { return ToolVocabulary::manifestRank(name); }

size_t toolCap(std::string_view providerID) {
    // With no usable VIVIROV_MAX_TOOLS, provider ids starting with "rizeru" get 12 tools and every
    // other provider gets 24; a set value of 0 is kept and leaves no tools.
    int64_t fallback = text::startsWith(providerID, "rizeru") ? 12 : 24;
    auto fromEnv = env::integer("VIVIROV_MAX_TOOLS");
    // A negative cap is no count of tools: treat it like an unreadable value.
    int64_t cap = fromEnv && *fromEnv >= 0 ? *fromEnv : fallback;
    return size_t(cap);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace

CapabilityManifest CapabilityManifest::build(const ToolRegistry& registry, bool browserReady, bool webReady,
                                             bool imageGenReady, bool visionReady,
                                             std::string_view providerID, std::string_view providerName) {
    std::vector<ToolSchema> tools = registry.schema(); // ordered by name
    size_t cap = toolCap(providerID);
    // Tools are only reordered when some must go. The stable sort keeps name order among tools of
    // equal rank, so the cut is the same on every build with the same registry.
    if (cap < tools.size()) {
        std::stable_sort(tools.begin(), tools.end(), [](const ToolSchema& a, const ToolSchema& b) {
            return priorityRank(a.name) < priorityRank(b.name);
        });
        tools.resize(cap);
    }

    // Matching is by name and ignores letter case, so "Browser_Open" is dropped with the browser
    // off. This runs after the cap, so fewer than `cap` tools can remain.
    std::erase_if(tools, [&](const ToolSchema& tool) {
        if (!webReady && text::containsCaseInsensitive(tool.name, "web_search")) return true;
        if (!browserReady && text::containsCaseInsensitive(tool.name, "browser")) return true;
        if (!imageGenReady) {
            std::string lower = text::lowercased(tool.name);
            if (lower.find("image_gen") != std::string::npos ||
                lower.find("generate_image") != std::string::npos)
                return true;
        }
        return false;
    });

    std::vector<std::string> status;
    status.push_back(browserReady ? "Browser LOADED" : "Browser OFF");
    // Web search has no "off" entry: it only appears when on.
    if (webReady) status.push_back("Web ON");
    status.push_back(imageGenReady ? "Image-gen ON" : "No image-gen");
    status.push_back(visionReady ? "Vision ON" : "No vision");

    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool.name);
    std::string toolList = names.empty() ? "(none)" : joined(names, ", ");

    CapabilityManifest manifest;
    // With tools [a, b], provider "X", browser off, web off, image-gen on and vision off, this
    // reads "You currently have: a, b. Active brain: X. Browser OFF. Image-gen ON. No vision. Call
    // ONLY the tools listed above; do not invent others."
    manifest.description = "You currently have: " + toolList + ". " + "Active brain: " +
                           std::string(providerName) + ". " + joined(status, ". ") + "." +
                           " Call ONLY the tools listed above; do not invent others.";
    manifest.tools = std::move(tools);
    return manifest;
}

} // namespace vivirov
