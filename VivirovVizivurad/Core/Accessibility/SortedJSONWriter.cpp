/*
 * Serializes a json::Value to text by hand. write() recurses through objects and arrays, sends
 * every text through writeString() for escaping, and hands numbers, booleans and null to the
 * library's dump(). Key order comes from the value's own map, as the loop notes. The depth travels
 * as the level argument, and newline() turns it into two blanks per level only in pretty mode.
 */
#include "VivirovVizivurad/Core/Accessibility/SortedJSONWriter.h"

#include <cstdio>

namespace vivirov {

namespace {

// Escapes byte by byte. Iterating as unsigned char keeps bytes 0x80 and above out of the c < 0x20
// branch, so multi-byte UTF-8 sequences pass through unchanged.
void writeString(const std::string& text, std::string& out) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

void newline(std::string& out, bool pretty, int level) {
    if (!pretty) return;
    out += '\n';
    out.append(size_t(level) * 2, ' ');
}

void write(const json::Value& value, bool pretty, int level, std::string& out) {
    if (value.is_object()) {
        // Empty containers are written as {} or [] even in pretty mode, so no newline or
        // indentation ever appears between the brackets.
        if (value.empty()) { out += "{}"; return; }
        out += '{';
        bool first = true;
        // The object's map keeps its keys in byte order, which for UTF-8 is
        // the order of code points.
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            // Each member starts on its own line, one level deeper than its object. Under a
            // level-0 object, pretty mode gives each member line two leading blanks, and the
            // closing brace goes back to column 0.
            newline(out, pretty, level + 1);
            writeString(it.key(), out);
            out += pretty ? " : " : ":";
            write(it.value(), pretty, level + 1, out);
        }
        newline(out, pretty, level);
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) { out += "[]"; return; }
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            newline(out, pretty, level + 1);
            write(element, pretty, level + 1, out);
        }
        newline(out, pretty, level);
        out += ']';
    } else if (value.is_string()) {
        writeString(value.get_ref<const std::string&>(), out);
    } else {
        out += value.dump(); // numbers, booleans, null
    }
}

} // namespace

std::string writeSortedJSON(const json::Value& value, bool pretty) {
    std::string out;
    write(value, pretty, 0, out);
    return out;
}

} // namespace vivirov
