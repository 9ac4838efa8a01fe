/*
 * Parses one request head from the bytes the proxy has buffered so far. It finds the blank line,
 * splits the request line into method, target and version, and sorts the request into a CONNECT
 * tunnel or an absolute-form http request. The plain form is rebuilt in origin form with its proxy
 * and connection headers swapped for a close. `appendHeadersExcept` copies header lines;
 * ProxyAnswerHead uses it too.
 */
#include "VivirovVizivurad/Core/Browser/ProxyRequestHead.h"

#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {

// Rejects every byte up to and including space, and DEL; an empty field also fails.
bool hasNoSpaceOrControl(std::string_view s) {
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f) return false;
    return !s.empty();
}

} // namespace

ProxyRequestHead ProxyRequestHead::read(std::string_view bytes) {
    ProxyRequestHead head;
    const size_t end = bytes.find("\r\n\r\n");
    // With no blank line, the head stays incomplete until the buffer reaches maxLength. A blank
    // line that comes too late is invalid: for example, end = 65533 gives 65537 > 65536.
    if (end == std::string_view::npos || end + 4 > maxLength) {
        if (end != std::string_view::npos || bytes.size() >= maxLength) head.kind = Kind::invalid;
        return head;
    }
    head.length = end + 4;
    // From here on, every early return leaves `length` set with the kind invalid, so the caller
    // knows how many bytes the refused head used.
    head.kind = Kind::invalid;
    const std::string_view whole = bytes.substr(0, end + 2);
    const size_t lineEnd = whole.find("\r\n");
    const std::string_view requestLine = whole.substr(0, lineEnd);
    const size_t firstSpace = requestLine.find(' ');
    const size_t lastSpace = requestLine.rfind(' ');
    // A request line needs at least two spaces. The target lies between the first and last space,
    // so a space inside it fails the field check below.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return head;
    const std::string_view method = requestLine.substr(0, firstSpace);
    const std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = requestLine.substr(lastSpace + 1);
    if (!hasNoSpaceOrControl(method) || !hasNoSpaceOrControl(target) || !version.starts_with("HTTP/1.")) return head;

    if (method == "CONNECT") {
        if (target.find_first_of("/?#@") != std::string_view::npos) return head;
        head.decisionURL = "https://" + std::string(target) + "/";
        head.kind = Kind::tunnel;
        return head;
    }
    static constexpr std::string_view scheme = "http://";
    // The scheme is matched without regard to case, and the target must have something after it.
    if (target.size() <= scheme.size() || text::lowercased(std::string(target.substr(0, scheme.size()))) != scheme)
        return head;
    const size_t pathStart = target.find_first_of("/?#", scheme.size());
    const std::string_view authority = target.substr(scheme.size(), pathStart - scheme.size());
    if (authority.empty()) return head;
    std::string path = pathStart == std::string_view::npos ? "/" : std::string(target.substr(pathStart));
    if (path.front() != '/') path.insert(0, "/");
    // The fragment is never sent to the site.
    path = path.substr(0, path.find('#'));
    head.decisionURL = "http://" + std::string(authority) + "/";

    head.forwarded = std::string(method) + " " + path + " " + std::string(version) + "\r\n";
    // Headers meant for the proxy itself, or for a connection the proxy
    // does not keep: each request carries one answer and then closes, so
    // that every request reaches the proxy and is judged on its own.
    appendHeadersExcept(whole, {"connection", "proxy-connection", "proxy-authorization", "keep-alive", "te"},
                        head.forwarded);
    head.forwarded += "Connection: close\r\n\r\n";
    head.kind = Kind::plain;
    return head;
}

// The first line is skipped, since it is the request or status line. Each later line is named by
// its text before ':' in lower case; a line without ':' is named by its whole text. The loop stops
// once the CRLF ending the last line is reached.
void appendHeadersExcept(std::string_view head, std::initializer_list<std::string_view> dropped, std::string& out) {
    for (size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
        at += 2;
        const size_t next = head.find("\r\n", at);
        const std::string_view line = head.substr(at, next - at);
        const std::string name = text::lowercased(line.substr(0, line.find(':')));
        bool keep = true;
        for (std::string_view d : dropped) keep = keep && name != d;
        if (keep) out.append(line).append("\r\n");
        at = next;
    }
}

} // namespace vivirov
