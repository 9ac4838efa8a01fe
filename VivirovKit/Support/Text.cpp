#include "VivirovKit/Support/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace vivirov::text {

namespace {

// Iterates grapheme boundaries directly over the UTF-8 bytes (no UTF-16 copy):
// calls `visit(byteOffset)` for each boundary after the start until it returns false.
template <class Visit>
void forEachBoundary(std::string_view utf8, Visit visit) {
    if (utf8.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, utf8.data(), int64_t(utf8.size()), &status);
    if (U_FAILURE(status)) return;
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    if (!iterator) {
        UErrorCode s = U_ZERO_ERROR;
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), s));
        if (U_FAILURE(s)) iterator.reset();
    }
    if (!iterator) {
        utext_close(ut);
        return;
    }
    iterator->setText(ut, status);
    if (U_SUCCESS(status)) {
        for (int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next())
            if (!visit(size_t(b))) break;
    }
    // Detach the iterator from our UText before closing it.
    UErrorCode reset = U_ZERO_ERROR;
    UText* empty = utext_openUTF8(nullptr, "", 0, &reset);
    iterator->setText(empty, reset);
    utext_close(empty);
    utext_close(ut);
}

} // namespace

namespace {

// The leading bytes whose characters are plain ASCII ones (every byte its
// own character except CR LF), with the CR LF pairs among them. It stops
// before the last ASCII byte ahead of a non-ASCII one, which a combining mark
// may join, so the rest starts on a character boundary.
struct PlainASCII {
    size_t length = 0;
    size_t crlfPairs = 0;
};

PlainASCII plainASCIIPrefix(std::string_view s) {
    const char* p = s.data();
    size_t i = 0, pairs = 0;
    auto pairAt = [&](size_t k) { return k + 1 < s.size() && p[k + 1] == '\n'; };
#if defined(__SSE2__)
    // One pass, 64 bytes a step: high bits end the run, CR bytes are looked at.
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 64 <= s.size(); i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
        __m128i crs = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(b, cr)),
                                   _mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(d, cr)));
        if (_mm_movemask_epi8(crs) != 0)
            for (size_t k = i; k < i + 64; ++k) pairs += p[k] == '\r' && pairAt(k);
    }
#endif
    for (; i < s.size() && static_cast<unsigned char>(p[i]) < 0x80; ++i) pairs += p[i] == '\r' && pairAt(i);
    if (i == s.size()) return {i, pairs};
    size_t q = i == 0 ? 0 : i - 1;
    if (q > 0 && p[q - 1] == '\r' && p[q] == '\n') {
        --q;
        --pairs;
    }
    return {q, pairs};
}

// Walks `n` characters into the plain-ASCII text `s`; returns the byte
// offset reached and lowers `n` by the characters walked.
size_t walkPlainASCII(std::string_view s, size_t& n) {
    size_t pos = 0;
    while (n > 0 && pos < s.size()) {
        // Only the bytes that could be walked are searched for a CR.
        const size_t window = std::min(n, s.size() - pos);
        const void* cr = std::memchr(s.data() + pos, '\r', window);
        if (!cr) {
            pos += window;
            n -= window;
            continue;
        }
        const size_t r = size_t(static_cast<const char*>(cr) - s.data());
        n -= r - pos;
        pos = r + ((r + 1 < s.size() && s[r + 1] == '\n') ? 2 : 1);
        --n;
    }
    return pos;
}

} // namespace

size_t graphemeCount(std::string_view utf8) {
    const PlainASCII plain = plainASCIIPrefix(utf8);
    size_t count = plain.length - plain.crlfPairs;
    forEachBoundary(utf8.substr(plain.length), [&](size_t) { ++count; return true; });
    return count;
}

size_t graphemeByteOffset(std::string_view utf8, size_t n) {
    if (n == 0) return 0;
    size_t offset = walkPlainASCII(utf8.substr(0, plainASCIIPrefix(utf8).length), n);
    if (n == 0) return offset;
    std::string_view rest = utf8.substr(offset);
    size_t seen = 0, restOffset = rest.size();
    forEachBoundary(rest, [&](size_t b) {
        if (++seen == n) { restOffset = b; return false; }
        return true;
    });
    return offset + restOffset;
}

size_t boundedPrefixLength(std::string_view utf8, size_t maxChars, size_t maxBytes) {
    // A little past the bound, so that a boundary right at it can be told
    // from the middle of a character.
    constexpr size_t lookahead = 32;
    const std::string_view view =
        maxBytes < utf8.size() && utf8.size() - maxBytes > lookahead ? utf8.substr(0, maxBytes + lookahead) : utf8;
    const size_t offset = graphemeByteOffset(view, maxChars);
    if (offset <= maxBytes) return offset;
    // The characters the limit allows take more than maxBytes: keep those that fit.
    const bool whole = view.size() == utf8.size();
    size_t fits = 0;
    forEachBoundary(view, [&](size_t b) {
        if (b > maxBytes || (!whole && b == view.size())) return false;
        fits = b;
        return true;
    });
    return fits > 0 ? fits : completeUTF8PrefixLength(view.substr(0, maxBytes));
}

size_t graphemeIndexOfByte(std::string_view utf8, size_t byteOffset) {
    if (byteOffset == 0) return 0;
    size_t count = 0;
    forEachBoundary(utf8, [&](size_t b) {
        if (b > byteOffset) return false;
        ++count;
        return b < byteOffset;
    });
    return count;
}

std::string graphemePrefix(std::string_view utf8, size_t n) {
    return std::string(utf8.substr(0, graphemeByteOffset(utf8, n)));
}

std::string graphemeSuffix(std::string_view utf8, size_t n) {
    size_t total = graphemeCount(utf8);
    if (n >= total) return std::string(utf8);
    return std::string(utf8.substr(graphemeByteOffset(utf8, total - n)));
}

std::string graphemeSlice(std::string_view utf8, size_t start, size_t length) {
    size_t from = graphemeByteOffset(utf8, start);
    std::string_view rest = utf8.substr(from);
    return std::string(rest.substr(0, graphemeByteOffset(rest, length)));
}

namespace {

// Length of the well-formed sequence at `i`, or 0; `maximalSubpart` gets the
// length of the longest prefix that could start a well-formed sequence (>= 1).
size_t sequenceAt(std::string_view s, size_t i, size_t& maximalSubpart) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    maximalSubpart = 1;
    if (c < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char t = byte(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) return 0;
        maximalSubpart = k + 1;
    }
    return need + 1;
}

} // namespace

std::string decodeUTF8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t subpart = 1;
        size_t len = sequenceAt(bytes, i, subpart);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += subpart;
        }
    }
    return out;
}

bool isValidUTF8(std::string_view bytes) {
    size_t i = 0, subpart = 0;
    while (i < bytes.size()) {
        size_t len = sequenceAt(bytes, i, subpart);
        if (!len) return false;
        i += len;
    }
    return true;
}

size_t completeUTF8PrefixLength(std::string_view bytes) {
    // Only the last up to 3 bytes can be an unfinished sequence.
    size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue; // continuation byte: look further back
        size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return want > back ? n - back : n;
    }
    return n;
}

std::optional<std::string> controlCharacterShare(std::string_view text) {
    size_t characters = 0, controls = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;
        ++characters;
        const bool c0 = c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f';
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c0 || c == 0x7F || c1) ++controls;
    }
    // A few stray controls occur in real documents; a hundredth is noise.
    if (controls < 16 || controls * 100 < characters) return std::nullopt;
    return std::to_string(controls) + " of " + std::to_string(characters) + " characters are control characters";
}

std::string decodeLatin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {
std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}
icu::UnicodeString fromUTF8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}
} // namespace

std::string lowercased(std::string_view utf8) {
    return toUTF8(fromUTF8(utf8).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view utf8) {
    return toUTF8(fromUTF8(utf8).toUpper(icu::Locale::getRoot()));
}

std::string caseFolded(std::string_view utf8) { return toUTF8(fromUTF8(utf8).foldCase()); }

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    // Folded texts are valid UTF-8, so a byte match always starts on a character.
    return caseFolded(haystack).find(caseFolded(needle)) != std::string::npos;
}

std::string trimmed(std::string_view utf8) {
    // Only the ends are decoded: a reply of megabytes costs one copy.
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = int32_t(std::min<size_t>(utf8.size(), INT32_MAX));
    int32_t start = 0, end = length;
    while (start < end) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, end, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    while (end > start) {
        int32_t before = end;
        UChar32 c;
        U8_PREV(bytes, start, before, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = before;
    }
    return std::string(utf8.substr(size_t(start), size_t(end - start)));
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

namespace {

// The code point of the well-formed sequence of `len` bytes at `i`.
UChar32 codePointAt(std::string_view s, size_t i, size_t len) {
    int32_t at = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + i), at, int32_t(len), c);
    return c;
}

void appendCodePointEscape(std::string& out, UChar32 c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\u{%04X}", unsigned(c));
    out += hex;
}

void appendByteEscape(std::string& out, unsigned char b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += hex;
}

// Characters that end a line or reorder what follows them on screen.
bool breaksOrReorders(UChar32 c) {
    return c == 0x85 || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Drawn as nothing: format characters, separators, and the default-
// ignorable letters (U+115F, U+3164, U+FFA0 ...). Variation selectors and
// the combining grapheme joiner are marks that shape the character before
// them (an emoji's look) and stay.
bool isInvisible(UChar32 c) {
    const auto type = u_charType(c);
    if (type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return true;
    return type != U_NON_SPACING_MARK && u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

} // namespace

std::string escapedName(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t subpart = 1;
        const size_t len = sequenceAt(bytes, i, subpart);
        if (!len) {
            // Not UTF-8: each byte of the broken sequence by its value.
            for (size_t k = 0; k < subpart; ++k) appendByteEscape(out, static_cast<unsigned char>(bytes[i + k]));
            i += subpart;
            continue;
        }
        const UChar32 c = codePointAt(bytes, i, len);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                appendByteEscape(out, static_cast<unsigned char>(c));
            } else if (c >= 0x80 && c <= 0x9F) {
                appendCodePointEscape(out, c);
            } else {
                // Invisible characters (format marks, joiners, the byte-order
                // mark, letters drawn as blanks such as the Hangul fillers)
                // would let two names look alike.
                if (breaksOrReorders(c) || isInvisible(c))
                    appendCodePointEscape(out, c);
                else
                    out.append(bytes.substr(i, len));
            }
        }
        i += len;
    }
    return out;
}

std::string unescapedName(std::string_view shown) {
    std::string out;
    out.reserve(shown.size());
    auto hexValue = [](std::string_view digits, uint32_t& value) {
        if (digits.empty() || digits.size() > 6) return false;
        value = 0;
        for (char d : digits) {
            const int v = d >= '0' && d <= '9' ? d - '0' : d >= 'A' && d <= 'F' ? d - 'A' + 10 : d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
            if (v < 0) return false;
            value = value * 16 + uint32_t(v);
        }
        return true;
    };
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\' || i + 1 == shown.size()) {
            out += shown[i];
            continue;
        }
        const char kind = shown[i + 1];
        uint32_t value = 0;
        if (const char* plain = kind == '\\' ? "\\" : kind == 'n' ? "\n" : kind == 't' ? "\t" : kind == 'r' ? "\r"
                                : kind == 'e' ? "\x1B" : nullptr) {
            out += plain;
            ++i;
        } else if (kind == 'x' && i + 3 < shown.size() && hexValue(shown.substr(i + 2, 2), value)) {
            out += char(value);
            i += 3;
        } else if (kind == 'u' && i + 2 < shown.size() && shown[i + 2] == '{') {
            const size_t close = shown.find('}', i + 3);
            if (close != std::string_view::npos && hexValue(shown.substr(i + 3, close - i - 3), value) &&
                value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                char buffer[4];
                int32_t length = 0;
                U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, UChar32(value));
                out.append(buffer, size_t(length));
                i = close;
            } else {
                out += shown[i];
            }
        } else {
            out += shown[i]; // not an escape: the backslash is the name's own
        }
    }
    return out;
}

std::string lineSafeText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        size_t subpart = 1;
        size_t len = sequenceAt(utf8, i, subpart);
        if (!len) { // the caller passes UTF-8; a stray byte is shown as itself
            out += utf8[i++];
            continue;
        }
        const UChar32 c = codePointAt(utf8, i, len);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == 0x1B) out += "\\e";
        else if ((c < 0x20 && c != '\t') || c == 0x7F) appendByteEscape(out, static_cast<unsigned char>(c));
        else if (breaksOrReorders(c)) appendCodePointEscape(out, c);
        else out.append(utf8.substr(i, len));
        i += len;
    }
    return out;
}

} // namespace vivirov::text
