/*
 * Splits and joins slash-separated path strings without touching the file system. Trailing slashes
 * are dropped first, but a lone root is kept, so "a/b/" and "a/b" give the same last component and
 * parent. extension reads from the last component, and tildeAbbreviated shortens paths under a
 * home folder.
 */
#include "VivirovVizivurad/Core/Code/CodePath.h"

#include "VivirovKit/Support/Text.h"

namespace vivirov::CodePath {

namespace {
// Stops at one character, so "///" becomes "/" and the root survives.
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}
} // namespace

std::string lastComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    // The root has no last component.
    if (path == "/") return {};
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string shownName(std::string_view path) { return text::escapedName(lastComponent(path)); }

std::string extension(std::string_view path) {
    const std::string name = lastComponent(path);
    // Uses the last dot, so "a.tar.gz" gives "gz"; a dot-file such as ".bashrc" gives "bashrc",
    // and "Makefile" gives an empty string.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string parent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    const size_t slash = path.rfind('/');
    // A bare name has "." as its parent, and "/etc" has "/".
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // An empty folder gives "/name".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string tildeAbbreviated(std::string_view path, std::string_view home) {
    home = withoutTrailingSlashes(home);
    // An empty or root home abbreviates nothing.
    if (home.empty() || home == "/") return std::string(path);
    if (path == home) return "~";
    // Requiring '/' after the prefix keeps "/u/me2" from matching the home "/u/me".
    if (path.size() > home.size() && path.substr(0, home.size()) == home && path[home.size()] == '/')
        return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

} // namespace vivirov::CodePath
