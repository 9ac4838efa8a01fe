#pragma once
#include <string>

namespace vivirov {

// One entry of a folder listing or of the name filter's results.
struct CodeFileEntry {
    std::string url;      // the entry's path, as the file system spells it
    bool isDir = false;

    const std::string& id() const { return url; }
    // A dot-file or dot-folder, which the tree shows dimmed.
    bool isHidden() const {
        const size_t slash = url.find_last_of('/');
        return url.size() > slash + 1 && url[slash + 1] == '.';
    }
    bool operator==(const CodeFileEntry&) const = default;
};

} // namespace vivirov
