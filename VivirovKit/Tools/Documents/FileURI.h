#pragma once
// file:// URIs as the desktop writes them (GLib's escaping), both ways.
#include <optional>
#include <string>

namespace vivirov {

class FileURI {
public:
    // "file://" and the absolute path, every byte outside the characters a
    // URI path allows written as %XX.
    static std::string fromPath(const std::string& absolutePath);
    // The path of a "file://" URI with its %XX escapes undone; none for any
    // other URI (another scheme, a host, a bad escape).
    static std::optional<std::string> toPath(const std::string& uri);
};

} // namespace vivirov
