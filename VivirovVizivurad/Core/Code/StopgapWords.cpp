/*
 * Finds keyword, type-name and number-start positions in UTF-16 text in one left-to-right scan
 * instead of by regex. ICU character properties reproduce where the regex engine's word boundaries
 * would fall. Keyword lists exist for four languages, and the lookup builds sorted copies of them
 * once. matchWords then binary-searches each candidate word in the sorted copy.
 */
#include "VivirovVizivurad/Core/Code/StopgapWords.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace vivirov::StopgapHighlighter {

namespace {

// Both keywords() and lookup() pair each language with its list by its index here, so their list
// order must follow this array.
constexpr CodeLanguage kWithKeywords[] = {CodeLanguage::swift, CodeLanguage::python, CodeLanguage::javascript,
                                          CodeLanguage::json};

// The language's place in kWithKeywords, or -1.
int slot(CodeLanguage language) {
    const auto* at = std::find(std::begin(kWithKeywords), std::end(kWithKeywords), language);
    // For example, Python gives 1 and Markdown gives -1.
    return at == std::end(kWithKeywords) ? -1 : int(at - std::begin(kWithKeywords));
}

// The language's keywords, sorted for lookup.
const std::vector<std::u16string_view>& lookup(CodeLanguage language) {
    // Built once, in kWithKeywords order, from views into the static lists in keywords(), which
    // live for the whole process.
    static const auto sorted = [] {
        std::vector<std::vector<std::u16string_view>> lists;
        for (CodeLanguage l : kWithKeywords) {
            lists.push_back(keywords(l));
            std::sort(lists.back().begin(), lists.back().end());
        }
        return lists;
    }();
    static const std::vector<std::u16string_view> none;
    const int at = slot(language);
    return at < 0 ? none : sorted[size_t(at)];
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiWord(char16_t c) { return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'_'; }

// The regex engine's \w: alphabetic, marks, decimal digits, connector
// punctuation, ZWNJ and ZWJ.
bool isWord(UChar32 c) {
    // ASCII takes a quick path: letters, digits and underscore.
    if (c < 0x80) return isAsciiWord(char16_t(c));
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) || c == 0x200C || c == 0x200D;
}

// Characters a boundary never falls before, and that looking back skips.
bool isTransparent(UChar32 c) {
    if (c < 0x80) return false;
    // Combining marks and format characters. Below 0x80 there are none.
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

} // namespace

// Each list is built on first use. A language without keywords gets an empty list.
const std::vector<std::u16string_view>& keywords(CodeLanguage language) {
    static const std::vector<std::u16string_view> swift{
        u"func", u"let", u"var", u"struct", u"class", u"enum", u"protocol", u"import", u"return", u"if", u"else",
        u"guard", u"for", u"while", u"switch", u"case", u"default", u"break", u"continue", u"public", u"private",
        u"internal", u"fileprivate", u"open", u"static", u"final", u"override", u"init", u"deinit", u"extension",
        u"where", u"in", u"is", u"as", u"try", u"catch", u"throw", u"throws", u"async", u"await", u"some", u"any",
        u"nil", u"true", u"false", u"self", u"Self", u"super", u"mutating", u"nonmutating", u"lazy", u"weak",
        u"unowned", u"typealias", u"associatedtype", u"inout", u"defer", u"do", u"repeat", u"fallthrough",
        u"subscript", u"convenience", u"required", u"actor", u"nonisolated"};
    static const std::vector<std::u16string_view> python{
        u"def", u"class", u"import", u"from", u"as", u"return", u"if", u"elif", u"else", u"for", u"while",
        u"try", u"except", u"finally", u"with", u"lambda", u"pass", u"break", u"continue", u"yield", u"global",
        u"nonlocal", u"assert", u"raise", u"del", u"in", u"is", u"not", u"and", u"or", u"True", u"False",
        u"None", u"async", u"await", u"match", u"case"};
    static const std::vector<std::u16string_view> javascript{
        u"function", u"const", u"let", u"var", u"return", u"if", u"else", u"for", u"while", u"do", u"switch",
        u"case", u"default", u"break", u"continue", u"new", u"delete", u"typeof", u"instanceof", u"in", u"of",
        u"class", u"extends", u"super", u"this", u"import", u"export", u"from", u"async", u"await", u"try",
        u"catch", u"finally", u"throw", u"yield", u"static", u"get", u"set", u"null", u"undefined", u"true",
        u"false"};
    static const std::vector<std::u16string_view> json{u"true", u"false", u"null"};
    static const std::vector<std::u16string_view> none;
    const std::vector<std::u16string_view>* lists[] = {&swift, &python, &javascript, &json};
    const int at = slot(language);
    return at < 0 ? none : *lists[at];
}

WordMatches matchWords(std::u16string_view text, CodeLanguage language, bool typeNames) {
    WordMatches out;
    const auto& words = lookup(language);
    const size_t size = text.size();
    // Whether the last character that is not passed over is a word character.
    bool afterWord = false;
    for (size_t i = 0; i < size;) {
        const char16_t unit = text[i];
        // A word starts only at an ASCII letter with no word character before it, so "x_if" and
        // "éif" hold no keyword.
        if (isAsciiLetter(unit) && !afterWord) {
            // Every match starts here: a keyword is all letters, a type name
            // ASCII word characters, and each must be followed by a boundary.
            size_t letters = i + 1;
            while (letters < size && isAsciiLetter(text[letters])) ++letters;
            // The keyword candidate is the letter run [i, letters) and the type-name candidate is
            // [i, end). For example, in "Int32 " letters is 3 and end is 5: "Int" fails as a
            // keyword because "3" follows it, but "Int32" can be a type name.
            size_t end = letters;
            while (end < size && isAsciiWord(text[end])) ++end;
            auto boundaryAt = [&](size_t at) {
                if (at == size) return true;
                UChar32 c;
                size_t next = at;
                // U16_NEXT decodes a surrogate pair as one character. A transparent or word
                // character after the run means no boundary, so "if" followed by a combining
                // accent is not a keyword.
                U16_NEXT(text.data(), next, size, c);
                return !isTransparent(c) && !isWord(c);
            };
            if (!words.empty() && boundaryAt(letters) &&
                std::binary_search(words.begin(), words.end(), text.substr(i, letters - i)))
                out.keywords.push_back({i, letters});
            // A type name starts with an ASCII capital.
            if (typeNames && unit >= u'A' && unit <= u'Z' && boundaryAt(end)) out.typeNames.push_back({i, end});
            // The scan jumps past the whole word, so no match can start inside it.
            i = end;
            afterWord = true;
            continue;
        }
        UChar32 c;
        size_t next = i;
        // A surrogate pair advances i by two units.
        U16_NEXT(text.data(), next, size, c);
        // Transparent characters leave afterWord as it was, so looking back passes over them.
        if (!isTransparent(c)) {
            // Any Unicode decimal digit can start a number, but only when no word character
            // precedes it.
            if (!afterWord && u_charType(c) == U_DECIMAL_DIGIT_NUMBER) out.numberStarts.push_back(i);
            afterWord = isWord(c);
        }
        i = next;
    }
    return out;
}

} // namespace vivirov::StopgapHighlighter
