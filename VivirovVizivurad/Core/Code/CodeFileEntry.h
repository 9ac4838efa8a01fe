#pragma once
#include <string>

namespace vivirov {

// One entry of a folder listing or of the name filter's results.
struct CodeFileEntry {
    std::string url;      // the entry's path, as the file system spells it
    bool isDir = false;

    const std::string& id() const { return url; }
    bool operator==(const CodeFileEntry&) const = default;
};

} // namespace vivirov
