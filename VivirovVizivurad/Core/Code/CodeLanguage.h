#pragma once
#include <string>
#include <string_view>

namespace vivirov {

// The language of a file, chosen from its name; it picks the editor's colours.
enum class CodeLanguage { swift, python, javascript, json, markdown, plain };

namespace CodeLanguages {
// The case for a path's lower-cased extension; `plain` for anything unknown.
CodeLanguage of(std::string_view path);
// "swift", "python", "javascript", "json", "markdown", "plain".
std::string rawValue(CodeLanguage language);
} // namespace CodeLanguages

} // namespace vivirov
