#pragma once
#include <filesystem>
#include <string>

// Folder names as text, for the sandbox and the places it hides or opens.
namespace vivirov::folderpaths {

// The lexically clean form of a path, without a trailing slash.
inline std::string clean(const std::string& path) {
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// `inner` is `outer` or lies below it (both clean).
inline bool within(const std::string& inner, const std::string& outer) {
    if (outer == "/") return !inner.empty() && inner.front() == '/';
    return inner == outer ||
           (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/');
}

// The path after links, as far as it exists; the clean path when that fails.
inline std::string real(const std::string& path) {
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? clean(path) : clean(resolved.string());
}

} // namespace vivirov::folderpaths
