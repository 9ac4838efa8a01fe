#pragma once
#include <optional>
#include <string>

namespace vivirov {

// What a target given to the browser or the web fetch opens, judged as the
// engines judge it: the scheme in any letter case, and through any number
// of "view-source:" wrappers.
class UrlTarget {
public:
    // The target without its "view-source:" wrappers, trimmed.
    static std::string unwrapped(const std::string& target);
    // The lower-case scheme of the unwrapped target; "" when it has none.
    static std::string scheme(const std::string& target);
    // The local file the target names: a path ("/…", "~…") or a file: URL,
    // percent-decoded; none for anything else.
    static std::optional<std::string> filePath(const std::string& target);

    UrlTarget() = delete;
};

} // namespace vivirov
