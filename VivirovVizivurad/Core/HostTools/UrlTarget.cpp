/*
 * Implements UrlTarget's static helpers, which build on one another. unwrapped strips any number
 * of leading "view-source:" prefixes in any letter case and trims the text. scheme reads the
 * characters before the first colon of that unwrapped text and lowers them. filePath takes a
 * leading "/" or "~" as a path as it stands; otherwise it accepts only a "file" scheme, drops the
 * host part, query and fragment, and percent-decodes the rest.
 */
#include "VivirovVizivurad/Core/HostTools/UrlTarget.h"

#include <cctype>

#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {

constexpr std::string_view kViewSource = "view-source:";

// The prefix must already be lower case, since only the text side is folded.
bool startsWithFolded(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' counts only with two hex digits after it: "a%20b" gives "a b", while "%zz" or a
        // "%4" at the end stays as written.
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += char(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string UrlTarget::unwrapped(const std::string& target) {
    std::string rest = text::trimmed(target);
    while (startsWithFolded(rest, kViewSource)) rest = text::trimmed(rest.substr(kViewSource.size()));
    return rest;
}

std::string UrlTarget::scheme(const std::string& target) {
    const std::string rest = unwrapped(target);
    const size_t colon = rest.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(rest[0]))) return "";
    for (size_t i = 1; i < colon; ++i) {
        const char c = rest[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
    }
    std::string lowered = rest.substr(0, colon);
    for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

std::optional<std::string> UrlTarget::filePath(const std::string& target) {
    const std::string rest = unwrapped(target);
    if (rest.starts_with("/") || rest.starts_with("~")) return rest;
    if (scheme(rest) != "file") return std::nullopt;
    // The scheme matched "file", so the first five characters are "file:" in some letter case.
    std::string path = rest.substr(5); // after "file:"
    if (path.starts_with("//")) {
        // file://host/path: the host part (empty or "localhost") goes.
        path = path.substr(2);
        const size_t slash = path.find('/');
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the file name.
    path = path.substr(0, path.find_first_of("?#"));
    return percentDecoded(path);
}

} // namespace vivirov
