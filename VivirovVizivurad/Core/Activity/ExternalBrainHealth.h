#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vivirov {

// The local bridge server's own report: its model and its busy slots.
struct ExternalBrainHealth {
    static constexpr const char* defaultURL = "http://127.0.0.1:8090/health";
    static constexpr double timeoutSeconds = 1.5;

    std::string model; // "(unknown model)" when the answer names none
    long long inflight = 0;
    long long maxInflight = 0;

    bool operator==(const ExternalBrainHealth&) const = default;

    // One GET of `url`, at most 1.5 s in all, never through a proxy. None when
    // the bridge is offline or its answer is unusable. Blocks: call it off the
    // GUI thread.
    static std::optional<ExternalBrainHealth> fetch(const std::string& url = defaultURL);
    // The answer's reading: a 2xx JSON object whose "brain" is not false.
    static std::optional<ExternalBrainHealth> parse(int status, std::string_view body);
};

} // namespace vivirov
