#pragma once
// Tool names as a cloud API accepts them, and back. The app's tools carry
// names such as "cline.exec" that OpenAI, Anthropic and Gemini refuse (the
// whole request fails), so each request sends a name of the API's alphabet
// and every call that comes back is named by the tool it stands for.
#include <map>
#include <string>
#include <vector>

#include "VivirovKit/Providers/ProviderTypes.h"

namespace vivirov {

class ToolNameMap {
public:
    // What one API accepts: letters, digits, "_" and "-", at most
    // `maxLength` characters, and (where `letterFirst`) a letter or "_" first.
    struct Rule {
        size_t maxLength;
        bool letterFirst;
        bool anyName; // every name goes as it is
    };
    // OpenAI, Anthropic and the APIs that follow them: ^[a-zA-Z0-9_-]{1,64}$.
    static constexpr Rule kOpenAI{64, false, false};
    // Gemini: a letter or "_" first, at most 63 characters (its strictest
    // published form; dots and colons are left out for the same reason).
    static constexpr Rule kGemini{63, true, false};
    // A server that takes any name (one on this computer).
    static constexpr Rule kAnyName{0, false, true};

    // The map of one request: every offered tool and every name the history
    // calls. A name the API accepts stays as it is; any other gets a name of
    // its own, read from the name itself, so a turn's rounds agree and two
    // names never share one.
    ToolNameMap(Rule rule, const std::vector<ToolSchema>& tools, const std::vector<ProviderChatMessage>& messages);

    bool accepts(std::string_view name) const;
    // The name to send; a name the map was not built with is mapped alone.
    std::string wire(const std::string& name) const;
    // The tool a name that came back stands for; an unknown name unchanged.
    std::string original(const std::string& wireName) const;

    // The tools and the history with every tool name as it is sent.
    std::vector<ToolSchema> renamed(std::vector<ToolSchema> tools) const;
    std::vector<ProviderChatMessage> renamed(std::vector<ProviderChatMessage> messages) const;

    // A delta callback that renames the calls it passes on, and a response
    // whose calls are renamed, so callers only ever see the tools' own names.
    OnDelta restoring(OnDelta onDelta) const;
    void restore(ProviderResponse& response) const;

private:
    std::string derived(const std::string& name, bool hashed) const;
    // Names every name of `group` not named yet.
    void nameGroup(const std::vector<std::string>& group);

    Rule rule_;
    std::map<std::string, std::string> toWire_;
    std::map<std::string, std::string> toOriginal_;
};

} // namespace vivirov
