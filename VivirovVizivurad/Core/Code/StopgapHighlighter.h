#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Core/Code/CodeLanguage.h"

namespace vivirov {

// One stretch of text whose look differs from the base style.
struct HighlightRun {
    int start = 0;   // UTF-16 offset
    int length = 0;
    CodeColorRole color = CodeColorRole::text;
    CodeFontRole font = CodeFontRole::base;
    bool operator==(const HighlightRun&) const = default;
};

// Colours source text with regular expressions: comments and strings first,
// resolved so that none overlap (the earliest start wins, then the longest),
// then numbers, keywords and type names wherever they touch no accepted
// comment or string. Markdown is coloured line by line instead. Pure; each
// call starts from the base style.
namespace StopgapHighlighter {

inline constexpr int kLimit = 150000; // UTF-16 units still coloured
// Whether a file of `units` UTF-16 units (its own, as read or as saved) is
// past the limit. The editor's soft breaks of cut long lines are no part of
// the file and are not counted.
inline bool overLimit(size_t units) { return units > size_t(kLimit); }

// The runs, in text order, or none for an empty text or one over the limit.
// Line breaks are "\n" (a widget's paragraph separators mapped first).
std::optional<std::vector<HighlightRun>> computeSpans(std::u16string_view text, CodeLanguage language);

} // namespace StopgapHighlighter

} // namespace vivirov
