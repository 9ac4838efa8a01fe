/*
 * Reads what became of a tool call from the result text its row shows. No result means the call
 * still runs. Fixed leading texts mark a user's denial or a filter's refusal, and two exact texts
 * mark a stopped or never-run call. Any other text is left to ToolResultStatus to judge as failed
 * or ran. `words` turns the verdict into the phrase a row shows.
 */
#include "VivirovVizivurad/Core/Transcript/ToolOutcome.h"

#include "VivirovKit/Agentic/ToolResultStatus.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov::ToolOutcome {

namespace {
// Matches by prefix, so any detail after these leading words does not change the verdict.
bool refusedByFilter(const std::string& result) {
    // The destructive-command filter, and the fetch guard's refusal of a private host.
    return text::startsWith(result, "error: command refused by safety filter") ||
           text::startsWith(result, "error: web_fetch refused host");
}
} // namespace

bool isDenial(const std::string& result) {
    // The loop's refusal text, and a handler's when a command was denied.
    return text::startsWith(result, "error: the user denied") ||
           text::startsWith(result, "error: command denied by the user");
}

Verdict verdict(const std::optional<std::string>& result) {
    // The specific texts are tested before the general failure check, so each keeps its own
    // verdict even if that check would also call it failed.
    if (!result) return Verdict::running;
    if (isDenial(*result)) return Verdict::denied;
    if (refusedByFilter(*result)) return Verdict::refused;
    if (*result == stoppedResult) return Verdict::stopped;
    if (*result == notRunResult) return Verdict::notRun;
    return ToolResultStatus::failed(*result) ? Verdict::failed : Verdict::ran;
}

std::optional<int> exitCode(const std::string& result) { return ToolResultStatus::exitCode(result); }

const char* words(Verdict verdict) {
    switch (verdict) {
    case Verdict::running: return "running";
    case Verdict::ran: return "ran";
    case Verdict::failed: return "failed";
    case Verdict::denied: return "denied by the user";
    case Verdict::refused: return "refused by the filter";
    case Verdict::stopped: return "stopped";
    case Verdict::notRun: return "not run";
    }
    // Reached only for a value outside the enumerators, such as one cast from an out-of-range
    // integer; it falls back to "ran".
    return "ran";
}

} // namespace vivirov::ToolOutcome
