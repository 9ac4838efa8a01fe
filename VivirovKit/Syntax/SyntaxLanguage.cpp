/*
 * Holds the built-in language table and an extension table that maps a file name to one of its
 * entries. forPath lower-cases the last path component and takes what follows its last dot. It
 * looks for the first extension entry listing that text, then finds the language by name in all().
 * Both tables are function-local statics, built on first use.
 */
#include "VivirovKit/Syntax/SyntaxLanguage.h"

#include <string>

#include "VivirovKit/Verification/TreeSitterGrammars.h"

namespace vivirov::SyntaxLanguages {

namespace {
// Query keys shared by several languages; cpp, for example, puts C's highlights ahead of its own.
constexpr std::string_view kC = "tree-sitter-c/queries/highlights.scm";
constexpr std::string_view kJs = "tree-sitter-javascript/queries/highlights.scm";
constexpr std::string_view kJsx = "tree-sitter-javascript/queries/highlights-jsx.scm";
constexpr std::string_view kTs = "tree-sitter-typescript/queries/highlights.scm";

// `language` must equal some SyntaxLanguage::name for named() to resolve it.
struct Extensions {
    std::string_view language;
    std::vector<std::string_view> extensions;
};

// C headers go to C++, whose grammar reads C as well.
const std::vector<Extensions>& extensionTable() {
    // forPath returns the first entry, in this order, that lists the extension. A start-up file
    // such as ".bashrc" has its dot at 0, so its extension "bashrc" is the whole name after the
    // dot.
    static const std::vector<Extensions> table = {
        {"c", {"c"}},
        {"cpp", {"cc", "cpp", "cxx", "c++", "h", "hh", "hpp", "hxx", "h++", "ipp", "inl", "tpp"}},
        {"rust", {"rs"}},
        {"go", {"go"}},
        {"bash", {"sh", "bash", "zsh", "ksh", "bashrc", "zshrc", "bash_profile", "profile"}},
        {"typescript", {"ts", "mts", "cts"}},
        {"tsx", {"tsx"}},
        {"javascript", {"js", "jsx", "mjs", "cjs"}},
        {"python", {"py", "pyi"}},
        {"css", {"css"}},
        {"html", {"html", "htm", "xhtml"}},
        {"java", {"java"}},
        {"yaml", {"yaml", "yml"}},
        {"toml", {"toml"}},
    };
    return table;
}

// Only ASCII A–Z are lowered; every other byte, including UTF-8 sequences, passes through
// unchanged.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}
} // namespace

// TypeScript's queries add to JavaScript's: they come after them, so that
// where both capture a text the TypeScript reading wins.
const std::vector<SyntaxLanguage>& all() {
    // The fourth field (true for go only) sets earlierPatternWins. Query files are concatenated in
    // the listed order, which sets the pattern indices.
    static const std::vector<SyntaxLanguage> languages = {
        {"c", tree_sitter_c, {kC}},
        {"cpp", tree_sitter_cpp, {kC, "tree-sitter-cpp/queries/highlights.scm"}},
        {"rust", tree_sitter_rust, {"tree-sitter-rust/queries/highlights.scm"}},
        {"go", tree_sitter_go, {"tree-sitter-go/queries/highlights.scm"}, true},
        {"bash", tree_sitter_bash, {"tree-sitter-bash/queries/highlights.scm"}},
        {"typescript", tree_sitter_typescript, {kJs, kTs}},
        {"tsx", tree_sitter_tsx, {kJs, kJsx, kTs}},
        {"javascript", tree_sitter_javascript, {kJs, kJsx}},
        {"python", tree_sitter_python, {"tree-sitter-python/queries/highlights.scm"}},
        {"css", tree_sitter_css, {"tree-sitter-css/queries/highlights.scm"}},
        {"html", tree_sitter_html, {"tree-sitter-html/queries/highlights.scm"}},
        {"java", tree_sitter_java, {"tree-sitter-java/queries/highlights.scm"}},
        {"yaml", tree_sitter_yaml, {"@tree-sitter-grammars/tree-sitter-yaml/queries/highlights.scm"}},
        {"toml", tree_sitter_toml, {"@tree-sitter-grammars/tree-sitter-toml/queries/highlights.scm"}},
    };
    return languages;
}

// A linear search by exact name; an unknown name gives nullptr.
const SyntaxLanguage* named(std::string_view name) {
    for (const SyntaxLanguage& language : all())
        if (language.name == name) return &language;
    return nullptr;
}

const SyntaxLanguage* forPath(std::string_view path) {
    // Only '/' separates directories; a path with none is taken whole as the name.
    const size_t slash = path.find_last_of('/');
    const std::string name = lowered(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // For example, "src/Main.CPP" gives "main.cpp" and then "cpp", while "Makefile" has no dot and
    // gives nullptr. A trailing dot leaves an empty extension, which matches no entry.
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return nullptr;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    for (const Extensions& entry : extensionTable())
        for (std::string_view known : entry.extensions)
            if (known == extension) return named(entry.language);
    return nullptr;
}

} // namespace vivirov::SyntaxLanguages
