/*
 * Builds highlight runs by painting a grid of attributes with one cell per UTF-16 unit, then
 * merging equal neighbouring cells into runs. Markdown paints whole lines by their leading marker,
 * then inline code and bold across the whole text. Other languages first paint regex matches for
 * comments and strings, reduced to disjoint spans. Numbers, keywords and type names from the word
 * scanner are then painted only where they touch none of those spans. Compiled patterns are cached
 * for the whole process behind a mutex, and the cell buffer is reused per thread.
 */
#include "VivirovVizivurad/Core/Code/StopgapHighlighter.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "VivirovKit/Support/Regex.h"
#include "VivirovVizivurad/Core/Code/StopgapWords.h"

namespace vivirov::StopgapHighlighter {

namespace {

// One byte per unit for each look, so the canvas stays small.
struct Attributes {
    // The defaults are the base style. A cell equal to Attributes{} produces no run.
    uint8_t color = uint8_t(CodeColorRole::text);
    uint8_t font = uint8_t(CodeFontRole::base);
    bool operator==(const Attributes&) const = default;
};

// A pattern, and for the lazy ones that run to a closing marker, that marker:
// no match can end past its last occurrence, so the search stops there
// instead of rescanning the rest of the text from every unclosed opener.
struct Pattern {
    Regex regex;
    std::u16string closer;
};

// The cache is keyed by the source text alone, so flags and closer come from the first call for
// that source. The search is linear under the lock.
const Pattern& pattern(const char* source, uint32_t flags = Regex::None, std::u16string closer = {}) {
    // One compiled pattern per distinct source, kept for the process.
    static std::mutex mutex;
    // Each entry is held by pointer, so returned references stay valid as the vector grows.
    // Entries are never removed.
    static std::vector<std::unique_ptr<std::pair<std::string, Pattern>>> cache;
    std::lock_guard lock(mutex);
    for (const auto& entry : cache)
        if (entry->first == source) return entry->second;
    cache.push_back(std::make_unique<std::pair<std::string, Pattern>>(source, Pattern{Regex(source, flags), closer}));
    return cache.back()->second;
}

const Pattern& lineComment() { return pattern(R"(//[^\n]*)"); }
// DotAll lets a block comment span lines. Its closer bounds the search.
const Pattern& blockComment() { return pattern(R"(/\*.*?\*/)", Regex::DotAll, u"*/"); }
const Pattern& hashComment() { return pattern(R"(#[^\n]*)"); }
const Pattern& doubleQuoted() { return pattern(R"("(?:\\.|[^"\\\n])*")"); }
const Pattern& singleQuoted() { return pattern(R"('(?:\\.|[^'\\\n])*')"); }
// A lazy match of a triple-quoted string across lines, bounded by its closing triple.
const Pattern& tripleDouble() { return pattern(R"(""".*?""")", Regex::DotAll, u"\"\"\""); }
const Pattern& tripleSingle() { return pattern(R"('''.*?''')", Regex::DotAll, u"'''"); }
const Pattern& number() { return pattern(R"(\b\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?\b)"); }
const Pattern& inlineCode() { return pattern(R"(`[^`\n]+`)"); }
const Pattern& bold() { return pattern(R"(\*\*[^*\n]+\*\*)"); }

std::vector<const Pattern*> commentPatterns(CodeLanguage language) {
    switch (language) {
    case CodeLanguage::swift:
    case CodeLanguage::javascript: return {&lineComment(), &blockComment()};
    case CodeLanguage::python: return {&hashComment()};
    default: return {};
    }
}

std::vector<const Pattern*> stringPatterns(CodeLanguage language) {
    switch (language) {
    case CodeLanguage::swift:
    case CodeLanguage::javascript:
    case CodeLanguage::json: return {&doubleQuoted(), &singleQuoted()};
    case CodeLanguage::python: return {&tripleDouble(), &tripleSingle(), &doubleQuoted(), &singleQuoted()};
    default: return {};
    }
}

std::vector<Regex::Range16> matches(const Pattern& p, std::u16string_view text) {
    size_t limit = text.size();
    if (!p.closer.empty()) {
        const size_t last = text.rfind(p.closer);
        limit = last == std::u16string_view::npos ? 0 : last + p.closer.size();
    }
    return p.regex.matchRanges(text, limit);
}

struct Canvas {
    std::vector<Attributes>& cells;
    void color(size_t begin, size_t end, CodeColorRole role) {
        // Offsets past the text are clipped, so a range running past the end is safe to pass.
        for (size_t i = begin; i < end && i < cells.size(); ++i) cells[i].color = uint8_t(role);
    }
    void font(size_t begin, size_t end, CodeFontRole role) {
        for (size_t i = begin; i < end && i < cells.size(); ++i) cells[i].font = uint8_t(role);
    }
    // Emits one run for each maximal stretch of equal cells, skipping base-style stretches. For
    // example, cells [base, kw, kw, base] give the single run {1, 2, keyword, base}.
    std::vector<HighlightRun> runs() const {
        std::vector<HighlightRun> out;
        for (size_t i = 0; i < cells.size();) {
            size_t j = i + 1;
            while (j < cells.size() && cells[j] == cells[i]) ++j;
            if (!(cells[i] == Attributes{}))
                out.push_back({int(i), int(j - i), CodeColorRole(cells[i].color), CodeFontRole(cells[i].font)});
            i = j;
        }
        return out;
    }
};

// Besides "\n" and "\r", this counts the Unicode line and paragraph separators and NEL as line
// breaks.
bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }
bool isInlineSpace(char16_t c) {
    return c == u'\t' || c == u' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

void markdown(std::u16string_view text, Canvas& canvas) {
    bool fenced = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = start;
        while (end < text.size() && !isLineBreak(text[end])) ++end;
        // CRLF counts as one two-unit break. The line's range includes its break, so a line's
        // colour covers the break too.
        if (end < text.size()) end += (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1;
        // Indentation is skipped only for reading the marker. Colouring still starts at the line's
        // first unit.
        size_t first = start;
        while (first < end && isInlineSpace(text[first])) ++first;
        const std::u16string_view line = text.substr(first, end - first);
        // A fence line is coloured as a comment and toggles the fenced state. An unclosed fence
        // colours everything to the end as string.
        if (line.substr(0, 3) == u"```") {
            canvas.color(start, end, CodeColorRole::comment);
            fenced = !fenced;
        } else if (fenced) {
            canvas.color(start, end, CodeColorRole::string);
        } else if (line.substr(0, 1) == u"#") {
            canvas.color(start, end, CodeColorRole::keyword);
            canvas.font(start, end, CodeFontRole::semibold);
        } else if (line.substr(0, 1) == u">") {
            canvas.color(start, end, CodeColorRole::type);
        }
        start = end;
    }
    // Applied after the line pass and across the whole text, fenced lines included. Inline code
    // sets only the colour and bold sets only the font, so each keeps the other attribute from the
    // line pass.
    for (const auto& m : matches(inlineCode(), text)) canvas.color(m.begin, m.end, CodeColorRole::number);
    for (const auto& m : matches(bold(), text)) canvas.font(m.begin, m.end, CodeFontRole::semibold);
}

void code(std::u16string_view text, CodeLanguage language, Canvas& canvas) {
    struct Span {
        size_t begin, end;
        bool comment;
    };
    std::vector<Span> spans;
    // Comments are collected before strings. The stable sort therefore keeps a comment ahead of a
    // string with the same start and length.
    for (const Pattern* p : commentPatterns(language))
        for (const auto& m : matches(*p, text)) spans.push_back({m.begin, m.end, true});
    for (const Pattern* p : stringPatterns(language))
        for (const auto& m : matches(*p, text)) spans.push_back({m.begin, m.end, false});
    // Spans sort by start, and the longer one comes first at equal starts. For example, in "\"//
    // x\"" the string starting at 0 is accepted and the comment starting at 1 is dropped.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        if (a.begin != b.begin) return a.begin < b.begin;
        return a.end - a.begin > b.end - b.begin;
    });
    // Accepted spans are disjoint and sorted, so a later one overlaps an
    // accepted one exactly when it starts before the last accepted end.
    size_t acceptedEnd = 0;
    std::vector<Span> accepted;
    for (const Span& span : spans) {
        if (span.end <= span.begin) continue; // colours nothing, blocks nothing
        if (span.begin < acceptedEnd) continue;
        accepted.push_back(span);
        acceptedEnd = std::max(acceptedEnd, span.end);
        canvas.color(span.begin, span.end, span.comment ? CodeColorRole::comment : CodeColorRole::string);
        // Comments are also set in italics, while strings keep the base font.
        if (span.comment) canvas.font(span.begin, span.end, CodeFontRole::italic);
    }
    // A match is free when the first accepted span ending after its start
    // begins at or after its end.
    auto free = [&](const Regex::Range16& m) {
        if (m.end <= m.begin) return true;
        // Accepted ends ascend, so upper_bound finds the first span ending after m.begin. For
        // example, with accepted [5,10), the match [8,12) finds that span, whose start 5 is before
        // 12, so it is not free. The match [10,14) finds no such span, so it is free.
        auto it = std::upper_bound(accepted.begin(), accepted.end(), m.begin,
                                   [](size_t offset, const Span& span) { return offset < span.end; });
        return it == accepted.end() || it->begin >= m.end;
    };

    // Type names are looked for only in Swift and JavaScript.
    const WordMatches words =
        matchWords(text, language, language == CodeLanguage::swift || language == CodeLanguage::javascript);
    // Numbers are tried only at the offsets the word scanner flagged, so the digits in an
    // identifier like "x1" are never matched.
    for (const auto& m : number().regex.matchRangesAt(text, words.numberStarts))
        if (free(m)) canvas.color(m.begin, m.end, CodeColorRole::number);
    for (const auto& m : words.keywords)
        if (free(m)) canvas.color(m.begin, m.end, CodeColorRole::keyword);
    for (const auto& m : words.typeNames)
        if (free(m)) canvas.color(m.begin, m.end, CodeColorRole::type);
}

} // namespace

std::optional<std::vector<HighlightRun>> computeSpans(std::u16string_view text, CodeLanguage language) {
    // An empty text and one over the limit both give none, which is distinct from an empty run
    // list for text with nothing to colour.
    if (text.empty() || text.size() > size_t(kLimit)) return std::nullopt;
    // The cells are kept per thread: a fresh buffer of this size would
    // fault in its pages on every run.
    thread_local std::vector<Attributes> cells;
    // Resets every cell to base, so nothing from an earlier call on this thread carries over.
    cells.assign(text.size(), Attributes{});
    Canvas canvas{cells};
    if (language == CodeLanguage::markdown) markdown(text, canvas);
    else code(text, language, canvas);
    return canvas.runs();
}

} // namespace vivirov::StopgapHighlighter
