/*
 * Cleans and checks what the provider settings forms accept. Trimming and base cleaning go to
 * shared text helpers, the two checks return one of the header's messages or nothing, and
 * insertedAtOnce measures one edit.
 */
#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"

#include <QString>

#include "VivirovKit/Providers/RizeruLocalProvider.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov::providerinput {

namespace {
// Any Unicode space or line break, or a control character.
bool hasSpaceOrControl(const std::string& utf8) {
    const QString text = QString::fromStdString(utf8);
    for (QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control) return true;
    return false;
}
} // namespace

std::string trimmedField(const std::string& text) { return text::trimmed(text); }

std::string cleanedBaseURL(const std::string& text) { return RizeruLocalProvider::trimmedBase(text); }

std::optional<std::string> baseURLProblem(const std::string& cleaned) {
    const std::string lower = text::lowercased(cleaned);
    size_t rest = 0;
    if (text::startsWith(lower, "http://"))
        rest = 7;
    else if (text::startsWith(lower, "https://"))
        rest = 8;
    else
        return std::string(kBadScheme);
    std::string authority = cleaned.substr(rest, cleaned.find_first_of("/?#", rest) - rest);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 literal keeps its colons; otherwise a colon starts the port.
    std::string host = authority;
    if (!host.empty() && host.front() == '[')
        host = host.substr(0, host.find(']') == std::string::npos ? host.size() : host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    if (host.empty() || host == "[]" || hasSpaceOrControl(host)) return std::string(kNoHost);
    return std::nullopt;
}

std::optional<std::string> keyProblem(const std::string& trimmed) {
    if (hasSpaceOrControl(trimmed)) return std::string(kBadKey);
    return std::nullopt;
}

size_t insertedAtOnce(std::string_view before, std::string_view after) {
    size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
    size_t suffix = 0;
    // The suffix stops before the prefix, so the two never overlap: "abc" to "abXc" gives prefix
    // 2, suffix 1 and the inserted "X".
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    size_t count = 0;
    for (char c : after.substr(prefix, after.size() - prefix - suffix))
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

} // namespace vivirov::providerinput
