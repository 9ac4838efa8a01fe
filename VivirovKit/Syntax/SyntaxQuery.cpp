/*
 * Compiles each language's highlight query files into one tree-sitter query, cached by language
 * name for the process. It also tests the text predicates the runtime leaves to callers. `of`
 * joins the query texts and compiles them. It then maps each capture name to a role through
 * SyntaxRoles::forCapture and turns each pattern's predicate steps into Predicate records. holds
 * runs for each match and checks those records against the UTF-8 text of the captured nodes.
 */
#include "VivirovKit/Syntax/SyntaxQuery.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <unicode/unistr.h>

#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Syntax/SyntaxLanguage.h"
#include "VivirovKit/Syntax/SyntaxQueryTexts.h"

namespace vivirov {

namespace {
std::string utf8(std::u16string_view text) {
    std::string out;
    // The non-terminated constructor makes ICU read the units in place as a read-only alias, and
    // the result is converted to UTF-8 so it compares with the query's literal strings.
    icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size())).toUTF8String(out);
    return out;
}

std::string nodeText(TSNode node, std::u16string_view text) {
    // UTF-16 byte offsets are halved into units. A node starting past the text yields an empty
    // string, and one running past the end is cut at it.
    const size_t start = ts_node_start_byte(node) / 2, end = ts_node_end_byte(node) / 2;
    if (start >= text.size()) return {};
    return utf8(text.substr(start, std::min(end, text.size()) - start));
}

// The node this match bound to capture id `capture`, or nullopt when the match has no such
// capture.
std::optional<TSNode> captured(const TSQueryMatch& match, uint32_t capture) {
    for (uint16_t i = 0; i < match.capture_count; ++i)
        if (match.captures[i].index == capture) return match.captures[i].node;
    return std::nullopt;
}
} // namespace

SyntaxQuery::~SyntaxQuery() {
    if (query_) ts_query_delete(query_);
}

const SyntaxQuery* SyntaxQuery::of(const SyntaxLanguage& language) {
    static std::mutex mutex;
    static std::map<std::string_view, std::unique_ptr<SyntaxQuery>> built;
    std::lock_guard lock(mutex);
    auto found = built.find(language.name);
    if (found != built.end()) return found->second.get();
    // The slot is made before compiling, so after a failed compile it stays null. Later calls then
    // find it and return nullptr without logging again.
    std::unique_ptr<SyntaxQuery>& slot = built[language.name];

    std::string source;
    // A newline follows each file so the last line of one never joins the first line of the next.
    for (std::string_view key : language.queries) {
        source += SyntaxQueryTexts::text(key);
        source += '\n';
    }
    uint32_t errorOffset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery* query = ts_query_new(language.grammar(), source.data(), uint32_t(source.size()), &errorOffset, &error);
    if (!query) {
        logLine("syntax: the " + std::string(language.name) + " highlight query does not compile (error " +
                std::to_string(int(error)) + " at offset " + std::to_string(errorOffset) + ")");
        return nullptr;
    }
    auto built_ = std::unique_ptr<SyntaxQuery>(new SyntaxQuery());
    built_->query_ = query;
    const uint32_t captures = ts_query_capture_count(query);
    // roles_ is indexed by capture id, matching the capture.index that role() is given.
    for (uint32_t i = 0; i < captures; ++i) {
        uint32_t length = 0;
        const char* name = ts_query_capture_name_for_id(query, i, &length);
        built_->roles_.push_back(SyntaxRoles::forCapture(std::string_view(name, length)));
    }
    const uint32_t patterns = ts_query_pattern_count(query);
    built_->predicates_.resize(patterns);
    // A pattern's predicate steps arrive as one flat list with Done steps between predicates, so
    // they are gathered in `one` until each Done.
    for (uint32_t p = 0; p < patterns; ++p) {
        uint32_t count = 0;
        const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, p, &count);
        std::vector<TSQueryPredicateStep> one;
        for (uint32_t s = 0; s < count; ++s) {
            if (steps[s].type != TSQueryPredicateStepTypeDone) {
                one.push_back(steps[s]);
                continue;
            }
            auto string = [&](size_t i) {
                uint32_t length = 0;
                const char* value = ts_query_string_value_for_id(query, one[i].value_id, &length);
                return std::string(value, length);
            };
            // Only the shape (op @capture arg…) is kept. For example, (#match? @x "^[A-Z]") gives
            // string, capture, string; a predicate whose second step is a string is ignored.
            if (one.size() >= 3 && one[0].type == TSQueryPredicateStepTypeString &&
                one[1].type == TSQueryPredicateStepTypeCapture) {
                std::string op = string(0);
                Predicate predicate;
                predicate.capture = one[1].value_id;
                // For example, "not-any-of?" becomes anyOf with negated set.
                if (op.rfind("not-", 0) == 0) {
                    predicate.negated = true;
                    op = op.substr(4);
                }
                bool known = true;
                if (op == "match?" && one[2].type == TSQueryPredicateStepTypeString) {
                    predicate.kind = Predicate::Kind::match;
                    predicate.regex = std::make_shared<Regex>(string(2));
                    // An invalid regex drops the predicate, so it does not restrict the pattern.
                    known = predicate.regex->isValid();
                } else if (op == "eq?" && one[2].type == TSQueryPredicateStepTypeCapture) {
                    predicate.kind = Predicate::Kind::equalCapture;
                    predicate.otherCapture = one[2].value_id;
                } else if (op == "eq?") {
                    predicate.kind = Predicate::Kind::equal;
                    predicate.literal = string(2);
                } else if (op == "any-of?") {
                    predicate.kind = Predicate::Kind::anyOf;
                    for (size_t i = 2; i < one.size(); ++i) predicate.words.push_back(string(i));
                } else {
                    known = false;
                }
                // Unknown operators are never stored, so they never reject a match.
                if (known) built_->predicates_[p].push_back(std::move(predicate));
            }
            one.clear();
        }
    }
    slot = std::move(built_);
    return slot.get();
}

bool SyntaxQuery::holds(const TSQueryMatch& match, std::u16string_view text) const {
    // Every stored predicate of the pattern must pass. A predicate whose capture is absent from
    // the match is skipped.
    for (const Predicate& predicate : predicates_[match.pattern_index]) {
        const std::optional<TSNode> node = captured(match, predicate.capture);
        if (!node) continue;
        const std::string value = nodeText(*node, text);
        bool result = true;
        switch (predicate.kind) {
        case Predicate::Kind::match: result = predicate.regex->search(value); break;
        case Predicate::Kind::equal: result = value == predicate.literal; break;
        case Predicate::Kind::equalCapture: {
            const std::optional<TSNode> other = captured(match, predicate.otherCapture);
            // A missing second capture counts as unequal, so "not-eq?" passes in that case.
            result = other && nodeText(*other, text) == value;
            break;
        }
        case Predicate::Kind::anyOf:
            result = std::find(predicate.words.begin(), predicate.words.end(), value) != predicate.words.end();
            break;
        }
        // Equality means a plain predicate failed or a negated one held. For example, (#not-eq? @x
        // "self") on the text "self" gives result true and negated true, so the match is rejected.
        if (result == predicate.negated) return false;
    }
    return true;
}

} // namespace vivirov
