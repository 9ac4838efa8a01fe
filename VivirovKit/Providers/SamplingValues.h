#pragma once
// How a model is asked to sample, as the user set it. The temperature goes
// with every call (the stream's own argument); a provider keeps the rest and
// puts it in the bodies it sends: the llama-server style keys for local
// servers, the answer's token limit for every OpenAI-style endpoint.
#include <cstdint>
#include <optional>

namespace vivirov {

struct SamplingValues {
    double temperature = 0.7;
    double topP = 0.9;
    int topK = 30;
    double minP = 0.05;
    double repeatPenalty = 1.08;
    // None: 4096 tokens when tools are offered, 2048 without.
    std::optional<int> tokenLimit;

    // The ranges the values are kept in; a value outside is brought to the
    // nearer end.
    static constexpr double kMinTemperature = 0, kMaxTemperature = 2;
    static constexpr double kMinTopP = 0, kMaxTopP = 1;
    static constexpr int kMinTopK = 1, kMaxTopK = 200;
    static constexpr double kMinMinP = 0, kMaxMinP = 1;
    static constexpr double kMinRepeatPenalty = 1, kMaxRepeatPenalty = 2;
    static constexpr int kMinTokenLimit = 256, kMaxTokenLimit = 8192;
    static constexpr int kToolsTokenLimit = 4096, kPlainTokenLimit = 2048;

    // Every value inside its range (a value that is not a number: its default).
    SamplingValues clamped() const;
    // The limit one request asks for: VIVIROV_VM_NPREDICT when it holds a
    // number of 1 or more (clamped to the range), else the set limit, else
    // the default for with or without tools.
    int64_t tokenLimitFor(bool hasTools) const;

    bool operator==(const SamplingValues&) const = default;
};

} // namespace vivirov
