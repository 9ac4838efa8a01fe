/*
 * Rewrites the head of a site's answer so the page engine closes the connection after it. Interim
 * 1xx heads pass through unchanged and the loop looks for the next head. The final head loses its
 * connection headers and gains close headers, and any body bytes already buffered follow it.
 */
#include "VivirovVizivurad/Core/Browser/ProxyAnswerHead.h"

#include "VivirovVizivurad/Core/Browser/ProxyRequestHead.h"

namespace vivirov {

ProxyAnswerHead::State ProxyAnswerHead::close(std::string& pending, std::string& out) {
    for (;;) {
        const size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos)
            return pending.size() >= ProxyRequestHead::maxLength ? State::invalid : State::incomplete;
        const std::string head = pending.substr(0, end + 2);
        const std::string_view statusLine = std::string_view(head).substr(0, head.find("\r\n"));
        // The shortest valid status line has 12 characters, as in "HTTP/1.1 200"; index 9 is the
        // first status digit.
        if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) return State::invalid;
        const bool interim = statusLine[9] == '1';
        if (interim) {
            out += pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            continue;
        }
        out.append(statusLine).append("\r\n");
        appendHeadersExcept(head, {"connection", "proxy-connection", "keep-alive"}, out);
        out += "Connection: close\r\nProxy-Connection: close\r\n\r\n";
        out += pending.substr(end + 4);
        pending.clear();
        return State::closed;
    }
}

} // namespace vivirov
