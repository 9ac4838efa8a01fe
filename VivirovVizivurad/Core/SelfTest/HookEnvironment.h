#pragma once
#include <map>
#include <optional>
#include <string>

namespace vivirov {

// One copy of the process environment, taken once and read by every hook of
// a start-up, so a hook that runs later sees what the launch saw. Tests hand
// in their own.
class HookEnvironment {
public:
    using Values = std::map<std::string, std::string>;

    HookEnvironment() = default;
    explicit HookEnvironment(Values values) : values_(std::move(values)) {}
    // The process's environment now.
    static HookEnvironment capture();

    // The text, none when absent (an empty value is present).
    std::optional<std::string> value(const std::string& name) const;
    // Present and not empty.
    bool isSet(const std::string& name) const;
    // Exactly "1".
    bool isOne(const std::string& name) const;
    // The value when set, else "".
    std::string text(const std::string& name) const;
    // A number in C-locale notation, the whole text; absent, unparsable,
    // negative or non-finite values give the default (a delay of "inf" or
    // "nan" would never come, a negative one is no delay anybody means).
    double seconds(const std::string& name, double fallback) const;
    // A decimal integer (optional sign, digits only), else the default.
    long long integer(const std::string& name, long long fallback) const;

private:
    Values values_;
};

} // namespace vivirov
