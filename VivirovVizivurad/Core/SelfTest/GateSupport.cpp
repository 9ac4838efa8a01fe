/*
 * Implements the gates' environment readers, a detached runner, the process exit with a verdict,
 * and printf formatting into a string.
 */
#include "VivirovVizivurad/Core/SelfTest/GateSupport.h"

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <thread>

#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Log.h"

namespace vivirov::gates {

int64_t countFromEnv(const char* name, int64_t fallback, int64_t limit) {
    const auto value = env::integer(name);
    // The range is inclusive: with a limit of 100, "100" is taken while "101" or "-1" gives the
    // fallback.
    return value && *value >= 0 && *value <= limit ? *value : fallback;
}

bool parseWholeDouble(std::string_view text, double& out) {
    // Leading whitespace is refused here because strtod_l would skip it; the C locale is made once
    // and reused by every call.
    if (text.empty() || text.front() == ' ' || text.front() == '\t' || text.front() == '\n') return false;
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // Any text left after the number, as in "1.5x", fails the parse.
    if (end != copy.c_str() + copy.size()) return false;
    out = value;
    return true;
}

double rateFromEnv(const char* name, double fallback) {
    const auto text = env::string(name);
    double value = 0;
    if (!text || !parseWholeDouble(*text, value)) return fallback;
    // Below one period a year the interval no longer fits the clock's count.
    if (!std::isfinite(value) || value <= 0 || 1e9 / value > 3.2e16) return fallback;
    return value;
}

double budgetScale() { return rateFromEnv("VIVIROV_GATE_BUDGET_SCALE", 1.0); }

uint64_t periodNanos(double hz) { return uint64_t(1e9 / hz); }

void startDetached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void finish(const std::vector<std::string>& lines, int status) {
    for (const auto& line : lines) logLine(line);
    // _exit skips atexit handlers and static destructors.
    _exit(status);
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // The first call only measures, using its own copy of the list; a negative result leaves the
    // string empty.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

} // namespace vivirov::gates
