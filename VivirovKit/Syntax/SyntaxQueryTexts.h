#pragma once
#include <string_view>

namespace vivirov::SyntaxQueryTexts {
// The text of a grammar's query file, keyed by its path below the npm
// folder ("tree-sitter-c/queries/highlights.scm"); empty when not built in.
std::string_view text(std::string_view key);
} // namespace vivirov::SyntaxQueryTexts
