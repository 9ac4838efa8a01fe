/*
 * Reads how a tool's result text says its call ended and where a command ran: exitCode parses an
 * "exit_code: " lead, failed joins it with an "error:" lead, and where reads the line below a
 * status line, matching the line placementLine writes from the same two constants.
 */
#include "VivirovKit/Agentic/ToolResultStatus.h"

#include <charconv>

namespace vivirov::ToolResultStatus {

namespace {
constexpr std::string_view kContainedLead = "ran: inside the sandbox, work folder ";
constexpr std::string_view kOutsideLine = "ran: outside the sandbox, with full access to the files";
} // namespace

// from_chars stops at the first non-digit, so "exit_code: 2\nout" gives 2, while a lead followed
// by no number gives none.
std::optional<int> exitCode(std::string_view result) {
    constexpr std::string_view lead = "exit_code: ";
    if (!result.starts_with(lead)) return std::nullopt;
    const char* begin = result.data() + lead.size();
    const char* end = result.data() + result.size();
    int code = 0;
    auto [at, error] = std::from_chars(begin, end, code);
    if (error != std::errc() || at == begin) return std::nullopt;
    return code;
}

bool failed(std::string_view result) {
    if (result.starts_with("error:")) return true;
    auto code = exitCode(result);
    return code && *code != 0;
}

std::string placementLine(const Where& where) {
    switch (where.placement) {
    case Placement::contained: return std::string(kContainedLead) + where.workFolder;
    case Placement::outside: return std::string(kOutsideLine);
    case Placement::unknown: break;
    }
    return {};
}

Where where(std::string_view result) {
    // The line right below the status line; output follows it.
    if (!exitCode(result) && !result.starts_with("ok: ") && !result.starts_with("error: ")) return {};
    const size_t start = result.find('\n');
    if (start == std::string_view::npos) return {};
    const size_t end = result.find('\n', start + 1);
    const std::string_view line =
        result.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
    if (line == kOutsideLine) return {Placement::outside, {}};
    // A contained line with nothing after the lead reads as unknown, so a contained Where from
    // here always carries a folder.
    if (line.starts_with(kContainedLead) && line.size() > kContainedLead.size())
        return {Placement::contained, std::string(line.substr(kContainedLead.size()))};
    return {};
}

} // namespace vivirov::ToolResultStatus
