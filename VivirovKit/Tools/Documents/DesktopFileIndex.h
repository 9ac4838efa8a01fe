#pragma once
// The desktop's file index (tracker3, GNOME's indexer), asked for the files
// under a folder whose names hold a text.
#include <optional>
#include <string>
#include <vector>

namespace vivirov {

class DesktopFileIndex {
public:
    // The indexed files under `root` (absolute) whose names contain `query`
    // in any letter case (every file for an empty query), in path order, at
    // most `limit`. None when the index cannot be asked: the program is
    // missing or cannot start, or its search fails.
    static std::optional<std::vector<std::string>> search(const std::string& root, const std::string& query,
                                                          size_t limit);

    // The query handed to the index, with the values written as SPARQL
    // string literals (so a query can never change its meaning).
    static std::string sparql(const std::string& root, const std::string& query, size_t limit);
};

} // namespace vivirov
