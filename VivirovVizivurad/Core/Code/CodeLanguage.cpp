/*
 * Maps a file path to its editor language and to the grammar that colours it. of lower-cases the
 * extension and matches it against fixed lists; grammarFor gives no grammar for Swift, JSON and
 * Markdown and otherwise asks SyntaxLanguages::forPath. shownName prefers the grammar's name over
 * the raw value.
 */
#include "VivirovVizivurad/Core/Code/CodeLanguage.h"

#include "VivirovKit/Syntax/SyntaxLanguage.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"

namespace vivirov::CodeLanguages {

CodeLanguage of(std::string_view path) {
    std::string ext;
    // Only A–Z are lowered, so "Main.PY" gives "py", while bytes outside ASCII pass unchanged.
    for (char c : CodePath::extension(path)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "swift") return CodeLanguage::swift;
    if (ext == "py" || ext == "pyi") return CodeLanguage::python;
    // TypeScript and the module extensions share the javascript case.
    if (ext == "js" || ext == "jsx" || ext == "ts" || ext == "tsx" || ext == "mjs" || ext == "cjs")
        return CodeLanguage::javascript;
    if (ext == "json") return CodeLanguage::json;
    if (ext == "md" || ext == "markdown") return CodeLanguage::markdown;
    return CodeLanguage::plain;
}

std::string rawValue(CodeLanguage language) {
    switch (language) {
    case CodeLanguage::swift: return "swift";
    case CodeLanguage::python: return "python";
    case CodeLanguage::javascript: return "javascript";
    case CodeLanguage::json: return "json";
    case CodeLanguage::markdown: return "markdown";
    case CodeLanguage::plain: break;
    }
    return "plain";
}

const SyntaxLanguage* grammarFor(std::string_view path) {
    const CodeLanguage language = of(path);
    // These three return null before forPath is ever asked.
    if (language == CodeLanguage::swift || language == CodeLanguage::json || language == CodeLanguage::markdown)
        return nullptr;
    return SyntaxLanguages::forPath(path);
}

std::string shownName(std::string_view path) {
    // A file with no grammar, such as "notes.md", falls back to rawValue and gives "markdown".
    if (const SyntaxLanguage* grammar = grammarFor(path)) return std::string(grammar->name);
    return rawValue(of(path));
}

} // namespace vivirov::CodeLanguages
