#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What the headless self-test gates share: reading their numeric switches,
// starting their run off the GUI thread, and ending the process with their
// verdict.
namespace vivirov::gates {

// A count from the environment: a decimal integer (env::parseInteger);
// absent, unparsable, negative or above `limit` gives `fallback`.
int64_t countFromEnv(const char* name, int64_t fallback, int64_t limit = INT64_MAX);
// A rate from the environment: the whole text as a C-locale double; absent,
// unparsable, zero, negative or non-finite values give `fallback`, so no
// interval derived from it is ever infinite or negative.
double rateFromEnv(const char* name, double fallback);
// The whole of `text` as a C-locale double; none for anything else.
bool parseWholeDouble(std::string_view text, double& out);
// The factor every gate widens its time budgets by: VIVIROV_GATE_BUDGET_SCALE
// (a positive rate), else 1. A loaded CI machine sets it so that only a real
// fault, never slowness alone, fails a gate.
double budgetScale();
// Nanoseconds of one period at `hz` (hz must be positive and finite).
uint64_t periodNanos(double hz);

// Runs `body` on a thread of its own that nothing waits for.
void startDetached(std::function<void()> body);
// Writes each line to standard error in one write, then ends the process at
// once with `status`: engine threads may still run, so no static
// destructors may run under them.
[[noreturn]] void finish(const std::vector<std::string>& lines, int status);

// A one-way signal between a gate's threads: set once, read from anywhere.
class Flag {
public:
    void set() { v_.store(true); }
    bool read() const { return v_.load(); }

private:
    std::atomic<bool> v_{false};
};

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace vivirov::gates
