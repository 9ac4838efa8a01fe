#pragma once
#include <optional>
#include <string>
#include <string_view>

// What a tool's result text tells of how the call ended: a failure (an
// "error:" answer, or a command whose result starts "exit_code: N" with N
// other than 0; a signal and a time-out give such a status too), and for a
// command where it ran.
namespace vivirov::ToolResultStatus {

// The shell's exit status from a result that starts "exit_code: N".
std::optional<int> exitCode(std::string_view result);
bool failed(std::string_view result);

// Where a command ran, as the line below its status line says: inside the
// sandbox (with the folder it worked in) or outside it, with full access.
// The status line is a command's "exit_code: N", or the "ok: …" or
// "error: …" of a tool that runs a program of the app's own (the
// repository clone). A result without that line (every other tool, rows
// saved before it was written) says nothing.
enum class Placement { unknown, contained, outside };
struct Where {
    Placement placement = Placement::unknown;
    std::string workFolder; // contained: the folder the command worked in
};
std::string placementLine(const Where& where);
Where where(std::string_view result);

} // namespace vivirov::ToolResultStatus
