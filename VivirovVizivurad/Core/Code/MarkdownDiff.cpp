/*
 * Parses unified diff text into a single DiffHunk by walking it one line at a time. Each "@@"
 * header resets the old and new line counters, and each following line is numbered from them. File
 * headers before the first section are dropped, and every other line becomes an addition, a
 * deletion or a context line.
 */
#include "VivirovVizivurad/Core/Code/MarkdownDiff.h"

#include <charconv>
#include <vector>

#include "VivirovKit/Support/Regex.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov::MarkdownDiff {

namespace {

// Succeeds only when the whole string parses and fits in an int. "12x", an empty string and an
// overflowing number all fail and leave the caller's counters unchanged.
bool toInt(const std::string& digits, int& out) {
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, out);
    return ec == std::errc() && ptr == end;
}

} // namespace

std::optional<DiffHunk> parse(std::string_view text, const std::string& path, const std::string& agentID) {
    // Compiled once for all calls. If the pattern is invalid, headers are still recorded but never
    // reset the counters.
    static const Regex header{kHeaderPattern};
    // Without a parsable header, numbering starts at 0.
    int oldLine = 0, newLine = 0;
    bool headerSeen = false, changeSeen = false;
    std::vector<DiffLine> lines;

    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        // A last line with no newline is still read. Text ending in "\n" yields one final empty
        // line, which becomes a context line.
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (text::startsWith(line, "@@")) {
            if (header.isValid()) {
                if (auto match = header.firstMatch(line); match && match->groups.size() >= 3) {
                    int o = 0, n = 0;
                    // Both counters change only if both numbers parse. For example, "@@ -10,3
                    // +12,4 @@" sets oldLine to 10 and newLine to 12, and the counts after the
                    // commas are ignored.
                    if (toInt(match->group(1), o) && toInt(match->group(2), n)) {
                        oldLine = o;
                        newLine = n;
                    }
                }
            }
            lines.push_back({freshDiffID(), DiffLine::Kind::hunkHeader, std::string(line), std::nullopt, std::nullopt});
            headerSeen = true;
        } else if (!headerSeen && (text::startsWith(line, "--- ") || text::startsWith(line, "+++ "))) {
            // File headers stand only before the first section; inside one, a
            // removed "-- x" or an added "++ x" is an ordinary change.
        } else if (text::startsWith(line, "+")) {
            // An addition exists only in the new version, so only newLine advances.
            lines.push_back({freshDiffID(), DiffLine::Kind::addition, std::string(line.substr(1)), std::nullopt, newLine});
            ++newLine;
            changeSeen = true;
        } else if (text::startsWith(line, "-")) {
            // A deletion exists only in the old version, so only oldLine advances.
            lines.push_back({freshDiffID(), DiffLine::Kind::deletion, std::string(line.substr(1)), oldLine, std::nullopt});
            ++oldLine;
            changeSeen = true;
        } else {
            const std::string_view body = text::startsWith(line, " ") ? line.substr(1) : line;
            lines.push_back({freshDiffID(), DiffLine::Kind::context, std::string(body), oldLine, newLine});
            ++oldLine;
            ++newLine;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    // Context lines never set changeSeen, so text holding only context or file headers and no "@@"
    // gives none.
    if ((!headerSeen && !changeSeen) || lines.empty()) return std::nullopt;
    return DiffHunk{freshDiffID(), agentID, path, std::move(lines), DiffHunk::Verdict::accepted};
}

} // namespace vivirov::MarkdownDiff
