/*
 * Runs a job so that nothing it throws escapes: any exception becomes one log line naming the
 * runner.
 */
#include "VivirovKit/Support/ContainedJob.h"

#include <exception>
#include <string>

#include "VivirovKit/Support/Log.h"

namespace vivirov {

void runContained(std::string_view runner, const std::function<void()>& job) {
    std::string what;
    try {
        job();
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    // Only failures reach this line, because success returns from inside the try.
    logLine("[" + std::string(runner) + "] job failed: " + what);
}

} // namespace vivirov
