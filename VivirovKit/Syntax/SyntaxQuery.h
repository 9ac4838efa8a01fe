#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "VivirovKit/Support/Regex.h"
#include "VivirovKit/Syntax/SyntaxRole.h"

namespace vivirov {

struct SyntaxLanguage;

// A language's highlight queries compiled once, with the text predicates of
// each pattern ready to test. The runtime reports predicates but leaves
// them to the caller: "match?", "eq?", "any-of?" and their "not-" forms
// are tested here; others ("is-not? local", "set!") do not restrict.
// Immutable once built, so threads may share it.
class SyntaxQuery {
public:
    // The query of a language, built on first use; none when the grammar is
    // refused by the runtime or its queries do not compile (said once in the log).
    static const SyntaxQuery* of(const SyntaxLanguage& language);
    ~SyntaxQuery();

    const TSQuery* query() const { return query_; }
    // The role of a capture, or none for captures that colour nothing.
    std::optional<SyntaxRole> role(uint32_t captureIndex) const { return roles_[captureIndex]; }
    // Whether the match's pattern predicates hold over `text` (UTF-16, the
    // node offsets being UTF-16 byte offsets).
    bool holds(const TSQueryMatch& match, std::u16string_view text) const;

private:
    SyntaxQuery() = default;
    struct Predicate {
        enum class Kind { match, equal, equalCapture, anyOf } kind = Kind::match;
        bool negated = false;
        uint32_t capture = 0, otherCapture = 0;
        std::string literal;
        std::vector<std::string> words;
        std::shared_ptr<Regex> regex;
    };
    TSQuery* query_ = nullptr;
    std::vector<std::optional<SyntaxRole>> roles_;
    std::vector<std::vector<Predicate>> predicates_; // per pattern
};

} // namespace vivirov
