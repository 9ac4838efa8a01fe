/*
 * Routes all JSON-to-flat-map argument conversion through LLMProviderSupport, so calls arriving by
 * any path are flattened by the same rules.
 */
#include "VivirovKit/Tools/ToolArguments.h"

#include "VivirovKit/Providers/LLMProviderSupport.h"

namespace vivirov {

// One flattening rule for every way a call arrives: the provider border's.
std::string flattenArgumentValue(const json::Value& value) { return LLMProviderSupport::flattenedValue(value); }

ToolArguments flattenArguments(const json::Value& object) { return LLMProviderSupport::flattenArguments(object); }

ToolArguments callArguments(const json::Value& callObject) {
    // "args" is tried first; if it is missing or yields no object, "arguments" is tried; if
    // neither works, an empty map results.
    for (const char* key : {"args", "arguments"}) {
        const auto member = callObject.find(key);
        if (member == callObject.end()) continue;
        if (auto arguments = LLMProviderSupport::objectArguments(*member)) return std::move(*arguments);
    }
    return {};
}

ToolArguments flattenArgumentsJSON(std::string_view text) { return LLMProviderSupport::parseArgsJSON(text); }

} // namespace vivirov
