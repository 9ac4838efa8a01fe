#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text helpers over UTF-8 strings. "Characters" here are user-perceived
// characters (extended grapheme clusters, ICU's character break iterator).
namespace vivirov::text {

size_t graphemeCount(std::string_view utf8);
// The first / last `n` characters (the whole text when it is shorter).
std::string graphemePrefix(std::string_view utf8, size_t n);
std::string graphemeSuffix(std::string_view utf8, size_t n);
// Characters [start, start+length) (clamped to the text).
std::string graphemeSlice(std::string_view utf8, size_t start, size_t length);
// Byte offset of the boundary after `n` characters (text size when shorter).
size_t graphemeByteOffset(std::string_view utf8, size_t n);
// Length in bytes of the longest prefix of at most `maxChars` characters and
// at most `maxBytes` bytes. It ends between characters where it can; a
// character longer than `maxBytes` on its own (a letter followed by a
// million combining marks) is cut between code points. Reads the text only
// a few bytes past `maxBytes`.
size_t boundedPrefixLength(std::string_view utf8, size_t maxChars, size_t maxBytes);
// Number of characters in the first `byteOffset` bytes (offset must be a boundary).
size_t graphemeIndexOfByte(std::string_view utf8, size_t byteOffset);

// Decodes bytes as UTF-8, replacing each maximal subpart of an ill-formed
// sequence with U+FFFD; the result is valid UTF-8.
std::string decodeUTF8Lossy(std::string_view bytes);
bool isValidUTF8(std::string_view bytes);
// Length of the longest prefix that ends on a complete UTF-8 sequence.
size_t completeUTF8PrefixLength(std::string_view bytes);

// A name (a file's, say) made safe to print as one line of an answer: a
// backslash, control characters (C0, DEL, C1), line and paragraph
// separators, the bidirectional controls and other invisible format
// characters (U+200B, U+200F, U+FEFF ...) become visible escapes (\\, \n,
// \t, \r, \e, \xHH for a byte, \u{HHHH} for a character), so no name can
// start a line of its own, move the cursor, reorder what follows it or pass
// for another. Bytes that are not UTF-8 are escaped one by one, so every
// name can be given back: unescapedName() undoes this exactly.
std::string escapedName(std::string_view bytes);
// The bytes of a name escapedName() showed. A backslash that begins no
// escape is kept as it stands.
std::string unescapedName(std::string_view shown);
// A line of a file's text shown as it is, except what could forge another
// line or reorder it: line feeds, carriage returns, C0 controls other than
// the tab, DEL, NEL, the line and paragraph separators and the bidirectional
// controls become escapes as in escapedName(). Backslashes stay as they are.
std::string lineSafeText(std::string_view utf8);

// ISO Latin-1 bytes to UTF-8.
std::string decodeLatin1(std::string_view bytes);

// Why a UTF-8 text is no text but binary bytes read as such (a file of NUL
// bytes, a converter's output for a file not of its format): "<n> of <m>
// characters are control characters" when at least 16 of them, and at least
// a hundredth, are controls that no document holds (C0 but tab, line and
// page breaks; DEL; C1). None for a text, stray controls and all.
std::optional<std::string> controlCharacterShare(std::string_view utf8);

std::string lowercased(std::string_view utf8);   // Unicode lower case, root locale
std::string uppercased(std::string_view utf8);
// Unicode case folding (full folding), for case-insensitive comparisons.
std::string caseFolded(std::string_view utf8);
// Case-insensitive containment after Unicode case folding.
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);

// Strips white space and line breaks (Unicode White_Space) at both ends.
std::string trimmed(std::string_view utf8);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

} // namespace vivirov::text
