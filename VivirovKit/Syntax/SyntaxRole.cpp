/*
 * Maps roles to display names and capture names to roles. forCapture looks only at the text before
 * the first dot, so "function.method" gives function and "keyword.control" gives keyword. Heads it
 * does not list, such as "variable", give none, which leaves that text to enclosing captures.
 * "embedded" and "none" give plain, which paints over what encloses them.
 */
#include "VivirovKit/Syntax/SyntaxRole.h"

namespace vivirov::SyntaxRoles {

std::string_view name(SyntaxRole role) {
    switch (role) {
    case SyntaxRole::plain: return "plain";
    case SyntaxRole::keyword: return "keyword";
    case SyntaxRole::string: return "string";
    case SyntaxRole::comment: return "comment";
    case SyntaxRole::number: return "number";
    case SyntaxRole::constant: return "constant";
    case SyntaxRole::type: return "type";
    case SyntaxRole::function: return "function";
    case SyntaxRole::tag: return "tag";
    case SyntaxRole::attribute: return "attribute";
    }
    // Reached only for a value outside the listed enumerators.
    return "plain";
}

std::optional<SyntaxRole> forCapture(std::string_view capture) {
    // With no dot, find returns npos and the whole capture name is the head.
    const std::string_view head = capture.substr(0, capture.find('.'));
    if (head == "comment") return SyntaxRole::comment;
    if (head == "string" || head == "character" || head == "escape") return SyntaxRole::string;
    if (head == "number" || head == "float") return SyntaxRole::number;
    if (head == "constant" || head == "boolean") return SyntaxRole::constant;
    if (head == "keyword" || head == "conditional" || head == "repeat" || head == "include" ||
        head == "exception" || head == "storageclass")
        return SyntaxRole::keyword;
    if (head == "type" || head == "constructor" || head == "namespace" || head == "module")
        return SyntaxRole::type;
    if (head == "function" || head == "method") return SyntaxRole::function;
    if (head == "tag") return SyntaxRole::tag;
    if (head == "attribute") return SyntaxRole::attribute;
    if (head == "embedded" || head == "none") return SyntaxRole::plain;
    return std::nullopt;
}

} // namespace vivirov::SyntaxRoles
