#include "VivirovKit/Agentic/FabricationGuard.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "VivirovKit/Support/Regex.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {

struct Patterns {
    Regex price{R"((?:₹|Rs\.?\s?|INR\s?)\s?\d[\d,]*(?:\.\d+)?)", Regex::CaseInsensitive};
    Regex stock{R"(\b\d+\s*(?:units?|pieces?|pcs|in stock|left in stock|in inventory|available)\b)",
                Regex::CaseInsensitive};
    Regex sku{R"(\b[A-Z][A-Z0-9]{1,}(?:-[A-Z0-9]+)+\b)"};
    // Compiled once like the others: ICU takes milliseconds to build the
    // case-insensitive [\s\S] set, far more than a scan costs.
    Regex toolResult{R"(<tool_result>([\s\S]*?)</tool_result>)", Regex::CaseInsensitive};
    // Common hyphenated words and names that are never product codes.
    std::unordered_set<std::string> skuDenylist{
        "NO-CHEATING", "AI-POWERED", "UTF-8",     "UTF-16",     "RTX-3090",  "RTX-3090TI",
        "GPT-4",       "GPT-5",      "CO-OP",     "X-RAY",      "T-SHIRT",   "E-COMMERCE",
        "RE-RUN",      "WI-FI",      "HIGH-END",  "REAL-TIME",  "BUILT-IN",  "ADD-ON",
        "OPT-IN",      "ONE-OFF",    "READ-ONLY", "ON-DEVICE"};
    // First groups of technical names that share a code's shape: encodings,
    // standards, architectures, compilers, algorithms and protocols
    // ("ISO-8601", "GCC-12", "X86-64", "SHA-256").
    std::unordered_set<std::string> technicalPrefixes{
        "UTF",   "UCS",   "ISO",    "IEC",   "IEEE", "RFC",   "ANSI",  "ECMA",   "POSIX", "CVE",
        "X86",   "AMD64", "ARM",    "ARM64", "ARMV7", "ARMV8", "AARCH64", "RISCV", "RV32", "RV64",
        "GCC",   "CLANG", "LLVM",   "MSVC",  "ICC",  "SHA",   "MD5",   "AES",    "RSA",   "ECDSA",
        "TLS",   "SSL",   "HTTP",   "IPV4",  "IPV6", "USB",   "PCIE",  "DDR4",   "DDR5",  "LPDDR5",
        "HDMI",  "CUDA",  "PYTHON", "JAVA",  "ES"};
    // Words that put an answer in a shop: without one (or a price or stock
    // figure) a code-shaped token is a name or a version, not a product.
    Regex shopping{R"(\b(?:skus?|products?|catalog(?:ue)?|in stock|prices?|priced|buy|cart|checkout|mrp)\b)",
                   Regex::CaseInsensitive};
};

const Patterns& patterns() {
    static const Patterns shared; // thread-safe one-time construction
    return shared;
}

// Keeps the code points whose general category is in `mask`.
std::string keepCategories(std::string_view text, uint32_t mask) {
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (U_GET_GC_MASK(c) & mask) != 0)
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

std::string digitForm(std::string_view text) { return keepCategories(text, U_GC_ND_MASK); }

bool allLetters(std::string_view group) {
    return !group.empty() && std::all_of(group.begin(), group.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A code-shaped token that names something other than a product: a
// technical name ("GCC-12", "ISO-8601") or a hyphenated phrase, that is
// words without a figure ("NO-CHEATING") or three words or more
// ("END-OF-ANSWER-3").
bool isTechnicalOrPhrase(const Patterns& p, const std::string& upper) {
    const size_t dash = upper.find('-');
    if (p.technicalPrefixes.count(upper.substr(0, dash)) != 0) return true;
    int words = 0;
    int groups = 0;
    size_t from = 0;
    while (from <= upper.size()) {
        const size_t end = std::min(upper.find('-', from), upper.size());
        ++groups;
        if (allLetters(std::string_view(upper).substr(from, end - from))) ++words;
        from = end + 1;
    }
    return words == groups || words >= 3;
}

// glibc's memmem is several times faster than std::string::find on long,
// digit-heavy texts, where the first byte of a key matches almost everywhere.
bool contains(const std::string& haystack, const std::string& needle) {
    return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

} // namespace

std::string FabricationGuard::alnum(std::string_view text) {
    return keepCategories(text, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}

std::pair<std::string, std::string> FabricationGuard::splitToolResults(std::string_view message) {
    std::string prose;
    std::string backing;
    size_t copied = 0;
    for (const Regex::Match& match : patterns().toolResult.allMatches(message)) {
        backing += ' ';
        backing += match.group(1);
        prose.append(message.substr(copied, match.begin - copied));
        prose += ' ';
        copied = match.end;
    }
    prose.append(message.substr(copied));
    return {std::move(prose), std::move(backing)};
}

std::vector<FabricationGuard::Finding> FabricationGuard::scan(std::string_view message) {
    const Patterns& p = patterns();
    const auto [prose, backing] = splitToolResults(message);
    const std::string backingKey = alnum(text::lowercased(backing));

    std::vector<Finding> findings;
    std::unordered_set<std::string> seen;
    // Codes count only in a shop: beside a price or a stock figure, or where
    // the answer speaks of products, prices or buying.
    const bool shopping = p.shopping.search(prose) || p.price.search(prose) || p.stock.search(prose);
    const std::pair<const Regex*, const char*> checks[] = {
        {&p.price, "price"}, {&p.stock, "stock"}, {&p.sku, "SKU"}};
    for (const auto& [regex, kind] : checks) {
        const bool isCode = std::string_view(kind) == "SKU";
        if (isCode && !shopping) continue;
        for (const Regex::Match& match : regex->allMatches(prose)) {
            const std::string matched = match.group(0);
            if (isCode) {
                const std::string upper = text::uppercased(matched);
                if (p.skuDenylist.count(upper) != 0 || isTechnicalOrPhrase(p, upper)) continue;
            }
            std::string value = text::trimmed(matched);
            const std::string key = isCode ? alnum(text::lowercased(value)) : digitForm(value);
            if (key.empty()) continue;
            std::string dedupKey = std::string(kind) + "|" + key;
            // A key already reported was unbacked then and is unbacked now:
            // skip the substring search of the whole backing text for it.
            if (seen.count(dedupKey) != 0) continue;
            if (contains(backingKey, key)) continue;
            seen.insert(std::move(dedupKey));
            findings.push_back(Finding{kind, std::move(value)});
        }
    }
    return findings;
}

} // namespace vivirov
