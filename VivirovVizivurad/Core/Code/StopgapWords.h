#pragma once
#include <string_view>
#include <vector>

#include "VivirovKit/Support/Regex.h"
#include "VivirovVizivurad/Core/Code/CodeLanguage.h"

namespace vivirov::StopgapHighlighter {

// The language's keywords, in order (none for one without).
const std::vector<std::u16string_view>& keywords(CodeLanguage language);

// What the patterns \b(?:keyword|…)\b and \b[A-Z][A-Za-z0-9_]*\b match, found
// in one pass over the words instead of trying every keyword at every
// position. Word characters and boundaries are the regex engine's own: a
// combining mark or a format character is never a boundary and is passed
// over when looking back.
// Also where a number can begin: a decimal digit at a word boundary.
struct WordMatches {
    std::vector<Regex::Range16> keywords;
    std::vector<Regex::Range16> typeNames;
    std::vector<size_t> numberStarts;
};
WordMatches matchWords(std::u16string_view text, CodeLanguage language, bool typeNames);

} // namespace vivirov::StopgapHighlighter
