#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "VivirovVizivurad/Core/Code/DiffHunk.h"

namespace vivirov {

// Turns the unified diff of one file into one hunk. Pure; any thread.
namespace MarkdownDiff {
// The "@@ -a,b +c,d @@" header, as an ICU pattern.
inline constexpr std::string_view kHeaderPattern = R"(^@@\s+-(\d+)(?:,\d+)?\s+\+(\d+)(?:,\d+)?\s@@)";

// One hunk holding every line of the text (several "@@" sections included),
// verdict accepted; none when the text holds no header and no change.
std::optional<DiffHunk> parse(std::string_view text, const std::string& path, const std::string& agentID);
} // namespace MarkdownDiff

} // namespace vivirov
