#include "VivirovVizivurad/Core/HostTools/PublicAddressCheck.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"

namespace vivirov {

namespace {

// 0 means no test allowance; the value is atomic because it is set and read on different threads.
std::atomic<int> loopbackTestPort{0};

struct ParsedURL {
    bool ok = false;
    std::string scheme, host;
    int port = 0;
};

ParsedURL parsedURL(const std::string& url) {
    ParsedURL parsed;
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            parsed.ok = true;
            parsed.scheme = text::lowercased(scheme);
            parsed.host = host;
            // A port that libcurl has already read parses as a number here.
            parsed.port = std::atoi(port);
        }
        // curl_free ignores null, so all three can be freed even when a later read failed.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return parsed;
}

bool isNonPublicIPv4(uint32_t a) { // host byte order
    const uint32_t first = a >> 24, second = (a >> 16) & 0xff;
    return first == 0 || first == 10 || first == 127 || first >= 224 || (first == 100 && second >= 64 && second < 128) ||
           (first == 169 && second == 254) || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168) || (first == 198 && (second == 18 || second == 19));
}

bool isNonPublicIPv6(const in6_addr& a) {
    const uint8_t* b = a.s6_addr;
    static const uint8_t zero[16] = {};
    // These are the unspecified address and loopback; they are handled first because the
    // "compatible" test below would also match them.
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true; // :: and ::1
    // IPv4-mapped (::ffff:a.b.c.d), IPv4-compatible (::a.b.c.d) and the NAT64 prefix 64:ff9b::/96
    // are judged by the IPv4 address in their last four bytes.
    const bool mapped = std::memcmp(b, zero, 10) == 0 && b[10] == 0xff && b[11] == 0xff;
    const bool compatible = std::memcmp(b, zero, 12) == 0;
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && std::memcmp(b + 4, zero, 8) == 0;
    if (mapped || compatible || nat64)
        return isNonPublicIPv4(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15]);
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true; // link-local
    if ((b[0] & 0xfe) == 0xfc) return true;                 // unique local
    if (b[0] == 0xff) return true;                          // multicast
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true; // site-local (deprecated)
    return false;
}

// Trailing dots are stripped, so "LOCALHOST." counts as local, and an empty host is refused.
bool isLocalName(std::string host) {
    host = text::lowercased(host);
    while (!host.empty() && host.back() == '.') host.pop_back();
    return host.empty() || host == "localhost" || text::endsWith(host, ".localhost") || text::endsWith(host, ".local") ||
           text::endsWith(host, ".internal");
}

// The numeric addresses a host names; with AI_NUMERICHOST only a host
// spelled as an address (in any spelling the resolver reads) gives any, and
// no name is looked up. The gai error code, 0 on success.
int addressesOf(std::string host, int flags, std::vector<std::string>& addresses) {
    // libcurl returns an IPv6 host in brackets, which getaddrinfo does not accept; the size test
    // leaves "[]" unchanged.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    // On failure, the gai code is returned, addresses is left untouched and there is nothing to
    // free.
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) return rc;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        char numeric[INET6_ADDRSTRLEN] = {};
        // Only IPv4 and IPv6 results become addresses; results of any other family are skipped.
        if (ai->ai_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, numeric, sizeof numeric);
        else if (ai->ai_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, numeric, sizeof numeric);
        else
            continue;
        addresses.emplace_back(numeric);
    }
    freeaddrinfo(found);
    return 0;
}

} // namespace

bool PublicAddressCheck::isNonPublicAddress(const std::string& numeric) {
    in_addr v4{};
    // IPv4 text is tried first; text that parses as neither family counts as non-public and is
    // therefore refused.
    if (inet_pton(AF_INET, numeric.c_str(), &v4) == 1) return isNonPublicIPv4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, numeric.c_str(), &v6) == 1) return isNonPublicIPv6(v6);
    // Unparseable text ends up here, on the refusing side.
    return true;
}

void PublicAddressCheck::allowLoopbackPortForTesting(int port) { loopbackTestPort = port; }

bool PublicAddressCheck::isAllowedForTesting(const std::string& url) {
    const int port = loopbackTestPort.load();
    // With no allowance set, no URL is excused, so the parse is skipped.
    if (port == 0) return false;
    ParsedURL parsed = parsedURL(url);
    return parsed.ok && (parsed.scheme == "http" || parsed.scheme == "https") && parsed.host == "127.0.0.1" &&
           parsed.port == port;
}

PublicAddressCheck PublicAddressCheck::decide(const std::string& url) {
    if (!isAllowedForTesting(url) && ToolExecutionManager::isBlockedHost(url)) {
        PublicAddressCheck refused;
        refused.host = parsedURL(url).host;
        refused.refused = true;
        return refused;
    }
    return check(url);
}

PublicAddressCheck PublicAddressCheck::check(const std::string& url) {
    PublicAddressCheck result;
    ParsedURL parsed = parsedURL(url);
    result.host = parsed.host;
    // These refusals carry no error, which keeps them apart from a failed lookup.
    if (!parsed.ok || (parsed.scheme != "http" && parsed.scheme != "https") || isLocalName(parsed.host)) {
        result.refused = true;
        return result;
    }
    const bool testAllowance = isAllowedForTesting(url);
    std::vector<std::string> addresses;
    // A failed lookup is neither allowed nor refused; only error is set.
    if (int rc = addressesOf(parsed.host, 0, addresses); rc != 0) {
        result.error = "could not resolve host '" + parsed.host + "': " + gai_strerror(rc);
        return result;
    }
    bool blocked = false;
    // Every address is judged, not just the first, so a name that resolves to both a public and a
    // private address is refused.
    for (const std::string& address : addresses)
        if (isNonPublicAddress(address) && !(testAllowance && address == "127.0.0.1")) blocked = true;
    const std::string first = addresses.empty() ? std::string() : addresses.front();
    // A lookup that succeeds but yields no usable address is refused as well.
    if (blocked || first.empty()) {
        result.refused = true;
        return result;
    }
    // IPv6 is recognised by its colon and bracketed in the pin; for example, example.com on port
    // 443 at 2001:db8::1 gives "example.com:443:[2001:db8::1]".
    const bool v6 = first.find(':') != std::string::npos;
    result.pinnedAddresses.push_back(parsed.host + ":" + std::to_string(parsed.port) + ":" +
                                     (v6 ? "[" + first + "]" : first));
    result.address = first;
    result.port = parsed.port;
    result.allowed = true;
    return result;
}

bool PublicAddressCheck::refusedByText(const std::string& url) {
    if (isAllowedForTesting(url)) return false;
    if (ToolExecutionManager::isBlockedHost(url)) return true;
    const ParsedURL parsed = parsedURL(url);
    if (!parsed.ok || (parsed.scheme != "http" && parsed.scheme != "https") || isLocalName(parsed.host)) return true;
    std::vector<std::string> addresses;
    // With AI_NUMERICHOST, a host that is not spelled as an address fails to resolve here, so it
    // passes this text-only test.
    if (addressesOf(parsed.host, AI_NUMERICHOST, addresses) != 0) return false; // a name: judged once looked up
    for (const std::string& address : addresses)
        if (isNonPublicAddress(address)) return true;
    // A numeric host that produced no address is refused.
    return addresses.empty();
}

} // namespace vivirov
