/*
 * Keeps sampling settings within their ranges and picks the token limit for one request.
 */
#include "VivirovKit/Providers/SamplingValues.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "VivirovKit/Support/Env.h"

namespace vivirov {

namespace {

template <typename T>
T within(T value, T low, T high, T fallback) {
    // NaN or an infinity takes the default rather than an end of the range: a temperature of NaN
    // becomes 0.7, and one of 3.5 becomes 2.
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value)) return fallback;
    return std::clamp(value, low, high);
}

} // namespace

SamplingValues SamplingValues::clamped() const {
    const SamplingValues defaults;
    SamplingValues out;
    out.temperature = within(temperature, kMinTemperature, kMaxTemperature, defaults.temperature);
    out.topP = within(topP, kMinTopP, kMaxTopP, defaults.topP);
    out.topK = within(topK, kMinTopK, kMaxTopK, defaults.topK);
    out.minP = within(minP, kMinMinP, kMaxMinP, defaults.minP);
    out.repeatPenalty = within(repeatPenalty, kMinRepeatPenalty, kMaxRepeatPenalty, defaults.repeatPenalty);
    // An unset limit stays unset, so tokenLimitFor still picks its default.
    if (tokenLimit) out.tokenLimit = std::clamp(*tokenLimit, kMinTokenLimit, kMaxTokenLimit);
    return out;
}

int64_t SamplingValues::tokenLimitFor(bool hasTools) const {
    const int64_t fromEnv = env::integer("VIVIROV_VM_NPREDICT").value_or(0);
    // A variable that is zero, negative or unset falls through to the next choice; a value of
    // 100000 gives 8192.
    if (fromEnv >= 1) return std::clamp<int64_t>(fromEnv, kMinTokenLimit, kMaxTokenLimit);
    if (tokenLimit) return std::clamp(*tokenLimit, kMinTokenLimit, kMaxTokenLimit);
    return hasTools ? kToolsTokenLimit : kPlainTokenLimit;
}

} // namespace vivirov
