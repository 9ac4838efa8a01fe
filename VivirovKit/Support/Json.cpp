/*
 * Wraps nlohmann::json so that parsing, dumping and member reads never throw. parse first scans
 * bracket depth without recursion, then parses with exceptions off, and refuses either failure as
 * none. The member readers return none or null for a non-object, a missing key or a value of
 * another type.
 */
#include "VivirovKit/Support/Json.h"

namespace vivirov::json {

// One flat pass that tracks string and escape state, so the bracket in "a\"[" is not counted.
// Example: with a limit of 2, "[[[" fails at its third bracket.
bool nestsWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::string nestedTooDeep(std::string_view subject, std::string_view outcome) {
    return std::string(subject) + " nested deeper than " + std::to_string(kMaxNestingDepth) + " levels; " +
           std::string(outcome);
}

std::optional<Value> parse(std::string_view text) {
    // The depth is checked first so the recursive parser never sees a too-deep document.
    if (!nestsWithin(text)) return std::nullopt;
    // Without exceptions, a syntax error comes back as a discarded value.
    Value value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string dump(const Value& value) {
    // An indent of -1 gives compact output; replace substitutes invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

namespace {
const Value* member(const Value& object, const char* key) {
    // Non-objects count as having no members, so each reader below treats them as missing.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
} // namespace

std::optional<std::string> stringMember(const Value& object, const char* key) {
    const Value* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<int64_t> integerMember(const Value& object, const char* key) {
    const Value* v = member(object, key);
    if (!v) return std::nullopt;
    // Non-negative integers may be held as unsigned: 9223372036854775808 is above INT64_MAX and
    // gives none, and a float such as 3.0 gives none too.
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > uint64_t(INT64_MAX)) return std::nullopt;
        return int64_t(u);
    }
    return std::nullopt;
}

std::optional<double> numberMember(const Value& object, const char* key) {
    const Value* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    // Any integer or floating value converts to double, so very large integers can lose precision.
    return v->get<double>();
}

std::optional<bool> boolMember(const Value& object, const char* key) {
    const Value* v = member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

const Value* objectMember(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

const Value* arrayMember(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

} // namespace vivirov::json
