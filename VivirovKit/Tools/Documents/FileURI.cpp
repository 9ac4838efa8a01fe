#include "VivirovKit/Tools/Documents/FileURI.h"

#include <cctype>
#include <cstring>

namespace vivirov {

namespace {
bool uriKeepsByte(unsigned char c) {
    // The c != 0 test is needed because strchr also matches the string's terminating NUL, so a NUL
    // byte would otherwise be kept unescaped.
    return std::isalnum(c) || (c != 0 && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr);
}
int uriHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::string FileURI::fromPath(const std::string& absolutePath) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolutePath) {
        if (uriKeepsByte(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low: a space (0x20) becomes "%20".
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::optional<std::string> FileURI::toPath(const std::string& uri) {
    static const std::string scheme = "file:///";
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string out;
    for (size_t i = scheme.size() - 1; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            out += uri[i];
            continue;
        }
        // Both hex digits must lie inside the string, so a trailing "%2" gives none rather than
        // reading past the end.
        int high = i + 2 < uri.size() ? uriHexDigit(uri[i + 1]) : -1;
        int low = i + 2 < uri.size() ? uriHexDigit(uri[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace vivirov
