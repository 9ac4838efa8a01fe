/*
 * Implements the environment snapshot and its typed readers; every reader goes through value, so a
 * name missing from the snapshot gives that reader's default.
 */
#include "VivirovVizivurad/Core/SelfTest/HookEnvironment.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include <unistd.h> // environ

#include "VivirovKit/Support/Env.h"

namespace vivirov {

HookEnvironment HookEnvironment::capture() {
    Values values;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string pair(*entry);
        const auto eq = pair.find('=');
        // The split is at the first '=', so "A=b=c" gives A the value "b=c"; an entry without '='
        // is skipped, and a repeated name keeps its first value.
        if (eq != std::string::npos) values.emplace(pair.substr(0, eq), pair.substr(eq + 1));
    }
    return HookEnvironment(std::move(values));
}

std::optional<std::string> HookEnvironment::value(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool HookEnvironment::isSet(const std::string& name) const {
    auto v = value(name);
    return v && !v->empty();
}

// An absent name compares unequal, so it counts as not one.
bool HookEnvironment::isOne(const std::string& name) const { return value(name) == std::string("1"); }

std::string HookEnvironment::text(const std::string& name) const { return value(name).value_or(""); }

double HookEnvironment::seconds(const std::string& name, double fallback) const {
    const std::string raw = text(name);
    // The stream would skip leading whitespace, so such text is refused here.
    if (raw.empty() || std::isspace(static_cast<unsigned char>(raw.front()))) return fallback;
    std::istringstream in(raw);
    in.imbue(std::locale::classic());
    double parsed = 0;
    in >> parsed;
    // The eof test rejects trailing text, so "2.5s" gives the fallback.
    if (in.fail() || !in.eof() || !std::isfinite(parsed) || parsed < 0) return fallback;
    return parsed;
}

long long HookEnvironment::integer(const std::string& name, long long fallback) const {
    return env::parseInteger(text(name)).value_or(fallback);
}

} // namespace vivirov
