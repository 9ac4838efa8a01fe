#include "VivirovVizivurad/Code/StopgapHighlighter.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "VivirovKit/Support/Regex.h"

namespace vivirov::StopgapHighlighter {

namespace {

struct Attributes {
    CodeColorRole color = CodeColorRole::text;
    CodeFontRole font = CodeFontRole::base;
    bool operator==(const Attributes&) const = default;
};

// A pattern, and for the lazy ones that run to a closing marker, that marker:
// no match can end past its last occurrence, so the search stops there
// instead of rescanning the rest of the text from every unclosed opener.
struct Pattern {
    Regex regex;
    std::u16string closer;
};

const Pattern& pattern(const char* source, uint32_t flags = Regex::None, std::u16string closer = {}) {
    // One compiled pattern per distinct source, kept for the process.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<std::pair<std::string, Pattern>>> cache;
    std::lock_guard lock(mutex);
    for (const auto& entry : cache)
        if (entry->first == source) return entry->second;
    cache.push_back(std::make_unique<std::pair<std::string, Pattern>>(source, Pattern{Regex(source, flags), closer}));
    return cache.back()->second;
}

const Pattern& lineComment() { return pattern(R"(//[^\n]*)"); }
const Pattern& blockComment() { return pattern(R"(/\*.*?\*/)", Regex::DotAll, u"*/"); }
const Pattern& hashComment() { return pattern(R"(#[^\n]*)"); }
const Pattern& doubleQuoted() { return pattern(R"("(?:\\.|[^"\\\n])*")"); }
const Pattern& singleQuoted() { return pattern(R"('(?:\\.|[^'\\\n])*')"); }
const Pattern& tripleDouble() { return pattern(R"(""".*?""")", Regex::DotAll, u"\"\"\""); }
const Pattern& tripleSingle() { return pattern(R"('''.*?''')", Regex::DotAll, u"'''"); }
const Pattern& number() { return pattern(R"(\b\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?\b)"); }
const Pattern& typeName() { return pattern(R"(\b[A-Z][A-Za-z0-9_]*\b)"); }
const Pattern& inlineCode() { return pattern(R"(`[^`\n]+`)"); }
const Pattern& bold() { return pattern(R"(\*\*[^*\n]+\*\*)"); }

const Pattern* keywords(CodeLanguage language) {
    static const char* const swift =
        R"(\b(?:func|let|var|struct|class|enum|protocol|import|return|if|else|guard|for|while|switch|case|default|)"
        R"(break|continue|public|private|internal|fileprivate|open|static|final|override|init|deinit|extension|)"
        R"(where|in|is|as|try|catch|throw|throws|async|await|some|any|nil|true|false|self|Self|super|mutating|)"
        R"(nonmutating|lazy|weak|unowned|typealias|associatedtype|inout|defer|do|repeat|fallthrough|subscript|)"
        R"(convenience|required|actor|nonisolated)\b)";
    static const char* const python =
        R"(\b(?:def|class|import|from|as|return|if|elif|else|for|while|try|except|finally|with|lambda|pass|break|)"
        R"(continue|yield|global|nonlocal|assert|raise|del|in|is|not|and|or|True|False|None|async|await|match|case)\b)";
    static const char* const javascript =
        R"(\b(?:function|const|let|var|return|if|else|for|while|do|switch|case|default|break|continue|new|delete|)"
        R"(typeof|instanceof|in|of|class|extends|super|this|import|export|from|async|await|try|catch|finally|throw|)"
        R"(yield|static|get|set|null|undefined|true|false)\b)";
    static const char* const json = R"(\b(?:true|false|null)\b)";
    switch (language) {
    case CodeLanguage::swift: return &pattern(swift);
    case CodeLanguage::python: return &pattern(python);
    case CodeLanguage::javascript: return &pattern(javascript);
    case CodeLanguage::json: return &pattern(json);
    default: return nullptr;
    }
}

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
    std::vector<Attributes> cells;
    void color(size_t begin, size_t end, CodeColorRole role) {
        for (size_t i = begin; i < end && i < cells.size(); ++i) cells[i].color = role;
    }
    void font(size_t begin, size_t end, CodeFontRole role) {
        for (size_t i = begin; i < end && i < cells.size(); ++i) cells[i].font = role;
    }
    std::vector<HighlightRun> runs() const {
        std::vector<HighlightRun> out;
        for (size_t i = 0; i < cells.size();) {
            size_t j = i + 1;
            while (j < cells.size() && cells[j] == cells[i]) ++j;
            if (!(cells[i] == Attributes{}))
                out.push_back({int(i), int(j - i), cells[i].color, cells[i].font});
            i = j;
        }
        return out;
    }
};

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
        if (end < text.size()) end += (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1;
        size_t first = start;
        while (first < end && isInlineSpace(text[first])) ++first;
        const std::u16string_view line = text.substr(first, end - first);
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
    for (const auto& m : matches(inlineCode(), text)) canvas.color(m.begin, m.end, CodeColorRole::number);
    for (const auto& m : matches(bold(), text)) canvas.font(m.begin, m.end, CodeFontRole::semibold);
}

void code(std::u16string_view text, CodeLanguage language, Canvas& canvas) {
    struct Span {
        size_t begin, end;
        bool comment;
    };
    std::vector<Span> spans;
    for (const Pattern* p : commentPatterns(language))
        for (const auto& m : matches(*p, text)) spans.push_back({m.begin, m.end, true});
    for (const Pattern* p : stringPatterns(language))
        for (const auto& m : matches(*p, text)) spans.push_back({m.begin, m.end, false});
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        if (a.begin != b.begin) return a.begin < b.begin;
        return a.end - a.begin > b.end - b.begin;
    });
    // Accepted spans are disjoint and sorted, so a later one overlaps an
    // accepted one exactly when it starts before the last accepted end.
    std::vector<uint32_t> covered(text.size() + 1, 0); // prefix counts of accepted characters
    size_t acceptedEnd = 0;
    std::vector<Span> accepted;
    for (const Span& span : spans) {
        if (span.begin < acceptedEnd && span.end > span.begin) continue;
        accepted.push_back(span);
        acceptedEnd = std::max(acceptedEnd, span.end);
        canvas.color(span.begin, span.end, span.comment ? CodeColorRole::comment : CodeColorRole::string);
        if (span.comment) canvas.font(span.begin, span.end, CodeFontRole::italic);
    }
    std::vector<uint8_t> inSpan(text.size(), 0);
    for (const Span& span : accepted)
        for (size_t i = span.begin; i < span.end; ++i) inSpan[i] = 1;
    for (size_t i = 0; i < text.size(); ++i) covered[i + 1] = covered[i] + inSpan[i];
    auto free = [&](const Regex::Range16& m) { return covered[m.end] == covered[m.begin]; };

    for (const auto& m : matches(number(), text))
        if (free(m)) canvas.color(m.begin, m.end, CodeColorRole::number);
    if (const Pattern* words = keywords(language))
        for (const auto& m : matches(*words, text))
            if (free(m)) canvas.color(m.begin, m.end, CodeColorRole::keyword);
    if (language == CodeLanguage::swift || language == CodeLanguage::javascript)
        for (const auto& m : matches(typeName(), text))
            if (free(m)) canvas.color(m.begin, m.end, CodeColorRole::type);
}

} // namespace

std::optional<std::vector<HighlightRun>> computeSpans(std::u16string_view text, CodeLanguage language) {
    if (text.empty() || text.size() > size_t(kLimit)) return std::nullopt;
    Canvas canvas;
    canvas.cells.resize(text.size());
    if (language == CodeLanguage::markdown) markdown(text, canvas);
    else code(text, language, canvas);
    return canvas.runs();
}

} // namespace vivirov::StopgapHighlighter
