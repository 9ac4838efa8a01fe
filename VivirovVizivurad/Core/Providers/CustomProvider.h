#pragma once
#include <string>

namespace vivirov {

// A user-defined OpenAI-compatible chat endpoint. The router lists it as a
// provider of its own, with this id, name, base URL, model and key.
struct CustomProvider {
    std::string id;      // "cp-" and 8 lower-case hex digits; never changes
    std::string name;
    std::string baseURL; // without trailing "/"
    std::string model;   // may be empty

    // On this computer or the local network: such an endpoint needs no key.
    bool isLocalEndpoint() const;
    // The base names this computer itself (127.x, localhost, [::1], 0.0.0.0).
    bool isLoopbackEndpoint() const;
    // The key-store account that holds this provider's API key.
    std::string keyAccount() const;

    bool operator==(const CustomProvider&) const = default;
};

// Plain text tests on the lower-cased URL, tried in order; the URL is not parsed.
bool isLocalEndpoint(const std::string& baseURL);

} // namespace vivirov
