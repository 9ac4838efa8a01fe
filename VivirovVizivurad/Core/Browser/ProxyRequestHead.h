#pragma once
// The head of one request the browser's page engine sends its proxy: a
// CONNECT for a tunnel (https, wss) or a plain http request in absolute form.
// It names what the address rule must judge and, for a plain request, the
// head to send on to the site.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vivirov {

struct ProxyRequestHead {
    enum class Kind { incomplete, invalid, tunnel, plain };
    Kind kind = Kind::incomplete;
    std::string decisionURL; // "http(s)://authority/", what the address rule judges
    std::string forwarded;   // plain: the head for the site, in origin form, closing after one answer
    size_t length = 0;       // bytes of the head, blank line included

    // A head longer than this is refused rather than buffered further.
    static constexpr size_t maxLength = 64 * 1024;

    static ProxyRequestHead read(std::string_view bytes);
};

// Appends the header lines of `head` (its lines after the first, each
// ending in CRLF) to `out`, all but those named in `dropped` (lower case).
void appendHeadersExcept(std::string_view head, std::initializer_list<std::string_view> dropped, std::string& out);

} // namespace vivirov
