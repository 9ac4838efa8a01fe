#pragma once
#include <string_view>
#include <vector>

struct TSLanguage;

namespace vivirov {

// A language the kit colours with a tree-sitter grammar: the grammar and
// its highlight queries, in the order the grammar's package lists them.
struct SyntaxLanguage {
    std::string_view name; // "cpp", "rust", …
    const TSLanguage* (*grammar)();
    std::vector<std::string_view> queries; // keys of SyntaxQueryTexts
    // Where two patterns capture the same text, most grammars' queries mean
    // the later to win; a few are written the other way round.
    bool earlierPatternWins = false;
};

namespace SyntaxLanguages {
// The language for a file path, chosen by its lower-cased extension (or its
// whole name for shell start-up files); none when no grammar is built in.
const SyntaxLanguage* forPath(std::string_view path);
const SyntaxLanguage* named(std::string_view name);
const std::vector<SyntaxLanguage>& all();
} // namespace SyntaxLanguages

} // namespace vivirov
