#pragma once
#include <optional>
#include <string_view>

namespace vivirov {

// What a stretch of source is, as a grammar's highlight query names it,
// folded into the few kinds an editor colours. `plain` undoes an enclosing
// kind (code embedded in a string).
enum class SyntaxRole { plain, keyword, string, comment, number, constant, type, function, tag, attribute };

namespace SyntaxRoles {
// "plain", "keyword", "string", …
std::string_view name(SyntaxRole role);
// The role of a query capture name ("keyword.return", "string.special"), or
// none for names left uncoloured (variables, properties, punctuation,
// operators), which never hide a coloured capture of the same text.
std::optional<SyntaxRole> forCapture(std::string_view capture);
} // namespace SyntaxRoles

} // namespace vivirov
