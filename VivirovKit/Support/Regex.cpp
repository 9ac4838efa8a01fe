/*
 * Wraps an ICU compiled pattern so that it can search UTF-8 and UTF-16 text. UTF-8 input is
 * converted to UTF-16 for matching, and OffsetMap turns the resulting offsets back into byte
 * offsets. UTF-16 input is aliased rather than copied, and its offsets stay in code units. A
 * pattern that fails to compile leaves pattern_ empty and error_ set; every search then returns
 * nothing, and replaceAll returns the text unchanged. Each call builds its own matcher, so the
 * compiled pattern is the only state that calls share.
 */
#include "VivirovKit/Support/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace vivirov {

namespace {

icu::UnicodeString fromUTF8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

// Maps UTF-16 offsets of a converted text back to UTF-8 byte offsets.
struct OffsetMap {
    std::vector<uint32_t> toByte;
    // Makes one entry per UTF-16 unit plus one end entry, and both units of a surrogate pair map
    // to the byte where their character starts. For "aé😀" the units are a, é and a pair, so toByte
    // is [0,1,3,3,7]: é takes two UTF-8 bytes and the emoji takes four.
    explicit OffsetMap(const icu::UnicodeString& u) {
        toByte.resize(size_t(u.length()) + 1);
        uint32_t bytes = 0;
        for (int32_t i = 0; i < u.length();) {
            UChar32 c = u.char32At(i);
            int32_t units = U16_LENGTH(c);
            for (int32_t k = 0; k < units; ++k) toByte[size_t(i + k)] = bytes;
            bytes += uint32_t(U8_LENGTH(c));
            i += units;
        }
        // The end entry lets an end offset equal to the text length map to the total byte count.
        toByte[size_t(u.length())] = bytes;
    }
    size_t operator()(int32_t i) const { return toByte[size_t(i)]; }
};

} // namespace

// Each of the three flags maps to one ICU flag, and any other bit in `flags` is ignored.
Regex::Regex(std::string_view pattern, uint32_t flags) {
    uint32_t icuFlags = 0;
    if (flags & CaseInsensitive) icuFlags |= UREGEX_CASE_INSENSITIVE;
    if (flags & DotAll) icuFlags |= UREGEX_DOTALL;
    if (flags & Multiline) icuFlags |= UREGEX_MULTILINE;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    pattern_.reset(icu::RegexPattern::compile(fromUTF8(pattern), icuFlags, parseError, status));
    // Resetting pattern_ on failure is what makes every method treat the regex as matching
    // nothing; error_ keeps ICU's name for the error.
    if (U_FAILURE(status)) {
        pattern_.reset();
        error_ = u_errorName(status);
    }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
    std::vector<Match> out;
    if (!pattern_) return out;
    icu::UnicodeString u = fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(u, status));
    if (U_FAILURE(status)) return out;
    OffsetMap map(u);
    // Each find continues from where the previous match ended.
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match m;
        int32_t groups = matcher->groupCount();
        for (int32_t g = 0; g <= groups; ++g) {
            int32_t s = matcher->start(g, status), e = matcher->end(g, status);
            // A group that took no part in the match reports start -1; storing nullopt keeps the
            // index of each group equal to its number in the pattern.
            if (U_FAILURE(status) || s < 0) {
                status = U_ZERO_ERROR;
                m.groups.emplace_back(std::nullopt);
                continue;
            }
            Group group{map(s), map(e), {}};
            matcher->group(g, status).toUTF8String(group.text);
            m.groups.emplace_back(std::move(group));
        }
        // Group 0 is the whole match and is filled in whenever find succeeds.
        m.begin = m.groups[0]->begin;
        m.end = m.groups[0]->end;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Regex::Range16> Regex::matchRanges(std::u16string_view text, size_t searchLength) const {
    std::vector<Range16> out;
    if (!pattern_ || text.size() > size_t(INT32_MAX)) return out;
    // The alias stays valid because `text` outlives the matcher, which is destroyed before the
    // function returns.
    const icu::UnicodeString u(false, text.data(), int32_t(text.size())); // an alias, not a copy
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(u, status));
    if (U_FAILURE(status)) return out;
    // Matches are found only in the first searchLength units, and a searchLength past the end is
    // clamped to the text size.
    matcher->region(0, int32_t(std::min(searchLength, text.size())), status);
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        const int32_t s = matcher->start(status), e = matcher->end(status);
        if (U_FAILURE(status)) break;
        out.push_back({size_t(s), size_t(e)});
    }
    return out;
}

std::vector<Regex::Range16> Regex::matchRangesAt(std::u16string_view text, const std::vector<size_t>& starts) const {
    std::vector<Range16> out;
    if (!pattern_ || starts.empty() || text.size() > size_t(INT32_MAX)) return out;
    const icu::UnicodeString u(false, text.data(), int32_t(text.size())); // an alias, not a copy
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(u, status));
    if (U_FAILURE(status)) return out;
    size_t resume = 0;
    for (size_t start : starts) {
        // Skipping starts below `resume` keeps matches from overlapping. With starts {0,2,5} and a
        // match at 0 ending at 4, start 2 is skipped and 5 is tried.
        if (start < resume || start > text.size()) continue;
        // lookingAt resets the matcher, so look-behind and \b see the text before `start`.
        if (!matcher->lookingAt(int64_t(start), status) || U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            continue;
        }
        const int32_t s = matcher->start(status), e = matcher->end(status);
        if (U_FAILURE(status)) break;
        out.push_back({size_t(s), size_t(e)});
        // Taking at least start + 1 means an empty match cannot let the same start be tried again.
        resume = std::max(size_t(e), start + 1);
    }
    return out;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text, size_t fromByte) const {
    if (!pattern_ || fromByte > text.size()) return std::nullopt;
    // Search the tail, then shift offsets back; lookbehind across fromByte is not needed by callers.
    icu::UnicodeString u = fromUTF8(text.substr(fromByte));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(u, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    OffsetMap map(u);
    Match m;
    for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
        int32_t s = matcher->start(g, status), e = matcher->end(g, status);
        if (U_FAILURE(status) || s < 0) {
            status = U_ZERO_ERROR;
            m.groups.emplace_back(std::nullopt);
            continue;
        }
        // The map gives byte offsets within the tail, so fromByte is added to turn them into
        // offsets in the whole text: with fromByte 10, a match at tail byte 3 becomes 13.
        Group group{map(s) + fromByte, map(e) + fromByte, {}};
        matcher->group(g, status).toUTF8String(group.text);
        m.groups.emplace_back(std::move(group));
    }
    m.begin = m.groups[0]->begin;
    m.end = m.groups[0]->end;
    return m;
}

// The replacement uses ICU syntax, so $1 stands for group 1. Any failure returns the input
// unchanged.
std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    if (!pattern_) return std::string(text);
    icu::UnicodeString u = fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(u, status));
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString result = matcher->replaceAll(fromUTF8(replacement), status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    result.toUTF8String(out);
    return out;
}

} // namespace vivirov
