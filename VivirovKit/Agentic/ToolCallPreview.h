#pragma once
#include <string>
#include <string_view>

#include "VivirovKit/Providers/ProviderTypes.h"

namespace vivirov {

// One-line previews for activity events. Lengths count user-perceived characters.
struct ToolCallPreview {
    // The text on one line (line feeds and tabs become blanks; a carriage
    // return stays). A text longer than `limit` characters becomes its first
    // limit - 1 characters and "…", exactly `limit` characters in all.
    static std::string activityPreview(std::string_view text, int limit);

    // The most telling argument ("command", "path", "query", "url", "content"
    // or "input", the first with a value) as "key: value"; otherwise every
    // argument by key, joined with ", "; "(no arguments)" for none. At most
    // 240 characters.
    static std::string argsPreview(const ProviderToolCall& call);

    // A tool row's header: what the call acts on, alone — the value of its
    // "command", "path", "url", "root", "query" or "prompt" (the first with a
    // value), on one line, at most 240 characters; otherwise argsPreview.
    static std::string header(const ProviderToolCall& call);
    // The same from arguments still streaming in (the head of their JSON
    // text): the first of those values that has arrived whole, else empty.
    // Never a scrap of the JSON itself.
    static std::string partialHeader(std::string_view partialJson);
};

} // namespace vivirov
