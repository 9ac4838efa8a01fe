#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// JSON helpers that never throw on bad input.
namespace vivirov::json {

using Value = nlohmann::json;

// The deepest nesting of arrays and objects a parsed document may hold.
// Serialising, copying and comparing values recurse on depth, so a reply
// nested deeper than this is refused before it is parsed, and every value
// built from outside input stays shallow enough for any thread's stack.
inline constexpr size_t kMaxNestingDepth = 512;

// Parses text; none when it is not valid JSON (invalid UTF-8 included) or
// nests arrays and objects deeper than kMaxNestingDepth.
std::optional<Value> parse(std::string_view text);
// Whether the arrays and objects of `text` nest no deeper than `limit`,
// read without recursion (brackets inside strings do not count).
bool nestsWithin(std::string_view text, size_t limit = kMaxNestingDepth);
// The error text of a refusal for depth: "<subject> nested deeper than 512
// levels; <outcome>", e.g. subject "the arguments of write_file are".
std::string nestedTooDeep(std::string_view subject, std::string_view outcome);
// Compact serialisation; invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Value& value);

// Member access that answers none for a missing member or another type.
std::optional<std::string> stringMember(const Value& object, const char* key);
std::optional<int64_t> integerMember(const Value& object, const char* key);
std::optional<double> numberMember(const Value& object, const char* key);
std::optional<bool> boolMember(const Value& object, const char* key);
const Value* objectMember(const Value& object, const char* key);
const Value* arrayMember(const Value& object, const char* key);

} // namespace vivirov::json
