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

    // Whether the indexer's own settings have it crawl all of `root`
    // (absolute, normalised): the folder lies at or below one of its
    // recursive folders, and no folder on the way down from there is hidden
    // or one it ignores. A folder it lists only one level deep, or not at
    // all, is not covered; so is everything when the settings cannot be read.
    static bool coversWhole(const std::string& root);

    // The folders of a settings value in GVariant text form (['$HOME',
    // '&DOCUMENTS', '/srv/x'] or @as []), with $HOME and the &NAME user
    // folders resolved as the indexer resolves them; a name with no folder
    // set is left out.
    static std::vector<std::string> folders(const std::string& gvariantList);
    // The strings of a GVariant text array of strings.
    static std::vector<std::string> strings(const std::string& gvariantList);

    // The query handed to the index, with the values written as SPARQL
    // string literals (so a query can never change its meaning).
    static std::string sparql(const std::string& root, const std::string& query, size_t limit);
};

} // namespace vivirov
