/*
 * Tells from a base URL's text alone whether an endpoint is local or loopback, and names a custom
 * provider's key-store account.
 */
#include "VivirovVizivurad/Core/Providers/CustomProvider.h"

#include "VivirovKit/Support/Text.h"

namespace vivirov {

bool isLocalEndpoint(const std::string& baseURL) {
    const std::string url = text::lowercased(baseURL);
    return url.find("127.0.0.1") != std::string::npos || url.find("localhost") != std::string::npos ||
           text::startsWith(url, "http://192.168.") || text::startsWith(url, "http://10.") ||
           text::endsWith(url, ".local") || url.find(".local/") != std::string::npos;
}

bool CustomProvider::isLocalEndpoint() const { return vivirov::isLocalEndpoint(baseURL); }

bool CustomProvider::isLoopbackEndpoint() const {
    const std::string url = text::lowercased(baseURL);
    for (const char* host : {"://127.", "://localhost", "://[::1]", "://0.0.0.0"}) {
        const size_t at = url.find(host);
        if (at == std::string::npos) continue;
        const size_t end = at + std::string_view(host).size();
        // "localhost.example.com" is not this computer.
        if (host[3] == '1' || end == url.size() || url[end] == ':' || url[end] == '/') return true;
    }
    return false;
}

// A fixed prefix plus the id, so each entry has an account of its own.
std::string CustomProvider::keyAccount() const { return "OpenAI-Compat-Custom-" + id; }

} // namespace vivirov
