#pragma once
#include <string>
#include <string_view>

namespace vivirov {

struct SyntaxLanguage;

// The language of a file, chosen from its name; it picks the editor's colours.
enum class CodeLanguage { swift, python, javascript, json, markdown, plain };

namespace CodeLanguages {
// The case for a path's lower-cased extension; `plain` for anything unknown.
CodeLanguage of(std::string_view path);
// "swift", "python", "javascript", "json", "markdown", "plain".
std::string rawValue(CodeLanguage language);
// The grammar that colours the file: Swift, JSON and Markdown keep their
// regular expressions; none where no grammar is built in.
const SyntaxLanguage* grammarFor(std::string_view path);
// The language the editor names for the file: the grammar's where one
// colours it ("cpp", "rust", …), else the raw value ("plain" at the last).
std::string shownName(std::string_view path);
} // namespace CodeLanguages

} // namespace vivirov
