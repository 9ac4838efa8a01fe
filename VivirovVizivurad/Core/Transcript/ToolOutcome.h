#pragma once
#include <optional>
#include <string>

#include "VivirovKit/Agentic/ToolResultStatus.h"

// What became of a tool call, read from the result its row shows.
namespace vivirov::ToolOutcome {

// The result a call gets when its turn or job ended without running it, and
// when the stop of its turn or job came while it ran.
inline constexpr const char* notRunResult = "error: not run";
inline constexpr const char* stoppedResult = "error: stopped before it finished";

enum class Verdict { running, ran, failed, denied, refused, stopped, notRun };

// None: the call still runs. A command that exited with any status but 0
// (a signal and a time-out included) failed.
Verdict verdict(const std::optional<std::string>& result);
// The user's refusal on the permission card.
bool isDenial(const std::string& result);
// The shell's exit status from a result that starts "exit_code: N".
std::optional<int> exitCode(const std::string& result);
// Where a command ran, as its result says.
using ToolResultStatus::Placement;
using ToolResultStatus::Where;
using ToolResultStatus::where;

// "ran", "failed", "denied by the user", "refused by the filter", "stopped",
// "not run", "running".
const char* words(Verdict verdict);

} // namespace vivirov::ToolOutcome
