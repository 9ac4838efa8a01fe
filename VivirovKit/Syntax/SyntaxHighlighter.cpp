/*
 * Keeps a UTF-16 text and its tree-sitter tree in step, and turns highlight-query captures over a
 * requested range into coloured spans that do not overlap. setText drops the tree, while edit
 * shifts it with ts_tree_edit; both mark it stale. parse then re-parses, reusing the old tree.
 * spans either colours from a throwaway parse of a prefix, when there is no tree yet and the range
 * lies far from the end, or it parses and calls collect. collect gathers the clipped captures,
 * sorts them outermost first, paints a role for each unit and merges the runs into spans.
 */
#include "VivirovKit/Syntax/SyntaxHighlighter.h"

#include <algorithm>
#include <optional>

#include <tree_sitter/api.h>

#include "VivirovKit/Syntax/SyntaxLanguage.h"
#include "VivirovKit/Syntax/SyntaxQuery.h"

namespace vivirov {

namespace {
// Tree-sitter reads the text as UTF-16: its byte offsets are twice ours,
// and a point's column counts bytes from the line's start.
TSPoint pointAt(std::u16string_view text, size_t offset) {
    // Scans every unit before `offset`, so the cost grows with it. For example, in "ab\ncd" at
    // offset 4 the newline at 2 gives row 1 and lineStart 3, so the column is (4-3)*2 = 2.
    TSPoint point{0, 0};
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i)
        if (text[i] == u'\n') {
            ++point.row;
            lineStart = i + 1;
        }
    point.column = uint32_t((offset - lineStart) * 2);
    return point;
}

// The point `length` units past `from` (at `start`) in `text`.
TSPoint advance(TSPoint start, std::u16string_view text, size_t from, size_t length) {
    TSPoint point = start;
    // SIZE_MAX marks that the stretch holds no newline, and the column then just grows by its
    // bytes. Otherwise the column restarts from the last newline. For example, "x\ny" (from 0,
    // length 3) has its newline at 1, so lineStart is 2, the row goes up by one and the column is
    // (3-2)*2 = 2.
    size_t lineStart = SIZE_MAX;
    for (size_t i = from; i < from + length; ++i)
        if (text[i] == u'\n') {
            ++point.row;
            lineStart = i + 1;
        }
    if (lineStart == SIZE_MAX) point.column += uint32_t(length * 2);
    else point.column = uint32_t((from + length - lineStart) * 2);
    return point;
}

// One capture, already clipped to the requested range and in UTF-16 units; the pattern index
// breaks ties between captures of the same stretch.
struct Hit {
    int start, end;
    uint32_t pattern;
    std::optional<SyntaxRole> role; // none: a capture that colours nothing
};
} // namespace

// If the grammar is refused, query_ stays null, and parse and spans then do nothing.
SyntaxHighlighter::SyntaxHighlighter(const SyntaxLanguage& language) : language_(language) {
    parser_ = ts_parser_new();
    cursor_ = ts_query_cursor_new();
    if (ts_parser_set_language(parser_, language.grammar())) query_ = SyntaxQuery::of(language);
}

SyntaxHighlighter::~SyntaxHighlighter() {
    if (tree_) ts_tree_delete(tree_);
    ts_query_cursor_delete(cursor_);
    ts_parser_delete(parser_);
}

void SyntaxHighlighter::setCancellationFlag(const size_t* flag) { ts_parser_set_cancellation_flag(parser_, flag); }

void SyntaxHighlighter::setText(std::u16string text) {
    text_ = std::move(text);
    // Without an old tree the next parse starts from nothing.
    if (tree_) ts_tree_delete(tree_);
    tree_ = nullptr;
    stale_ = true;
}

void SyntaxHighlighter::edit(int position, int removed, std::u16string_view inserted) {
    // Clamped so the edit always lies inside the text: a negative position becomes 0, and a
    // removal running past the end stops at it.
    const size_t start = std::min(size_t(std::max(position, 0)), text_.size());
    const size_t gone = std::min(size_t(std::max(removed, 0)), text_.size() - start);
    // The points are taken from the old text before replace, because old_end_point must describe
    // the units being removed.
    if (tree_) {
        TSInputEdit edit{};
        edit.start_byte = uint32_t(start * 2);
        edit.old_end_byte = uint32_t((start + gone) * 2);
        edit.new_end_byte = uint32_t((start + inserted.size()) * 2);
        edit.start_point = pointAt(text_, start);
        edit.old_end_point = advance(edit.start_point, text_, start, gone);
        edit.new_end_point = advance(edit.start_point, inserted, 0, inserted.size());
        ts_tree_edit(tree_, &edit);
    }
    text_.replace(start, gone, inserted);
    stale_ = true;
}

void SyntaxHighlighter::parse() {
    // Passing tree_ as the old tree lets tree-sitter reuse the parts an earlier ts_tree_edit left
    // untouched.
    if (!stale_ || !query_) return;
    TSTree* tree = ts_parser_parse_string_encoding(parser_, tree_, reinterpret_cast<const char*>(text_.data()),
                                                   uint32_t(text_.size() * 2), TSInputEncodingUTF16);
    // A null result leaves tree_ and stale_ as they were, so a later call tries again.
    if (!tree) {
        ts_parser_reset(parser_); // given up: the next parse starts afresh
        return;
    }
    if (tree_) ts_tree_delete(tree_);
    tree_ = tree;
    stale_ = false;
}

std::vector<SyntaxSpan> SyntaxHighlighter::spans(int from, int to) {
    // After clamping, from ≤ to ≤ size, and an empty range returns nothing.
    from = std::clamp(from, 0, int(text_.size()));
    to = std::clamp(to, from, int(text_.size()));
    if (!query_ || from == to) return {};
    constexpr size_t kPrefixMargin = 16384; // units parsed past the stretch
    // The prefix path needs no tree and more than 4×16384 units after `to`. For example, with
    // to=1000 in a 100000-unit text, 1000+65536 < 100000, so the parse runs to unit 17384, pushed
    // on to just past the next newline.
    if (!tree_ && size_t(to) + 4 * kPrefixMargin < text_.size()) {
        size_t end = size_t(to) + kPrefixMargin;
        while (end < text_.size() && text_[end - 1] != u'\n') ++end;
        TSTree* prefix = ts_parser_parse_string_encoding(parser_, nullptr, reinterpret_cast<const char*>(text_.data()),
                                                         uint32_t(end * 2), TSInputEncodingUTF16);
        std::vector<SyntaxSpan> out = prefix ? collect(prefix, from, to) : std::vector<SyntaxSpan>{};
        // The prefix tree is thrown away, so each such request parses the prefix again until a
        // full parse sets tree_.
        if (prefix) ts_tree_delete(prefix);
        return out;
    }
    parse();
    if (!tree_) return {};
    return collect(tree_, from, to);
}

std::vector<SyntaxSpan> SyntaxHighlighter::collect(TSTree* tree, int from, int to) {
    std::vector<Hit> hits;
    ts_query_cursor_set_byte_range(cursor_, uint32_t(from * 2), uint32_t(to * 2));
    ts_query_cursor_exec(cursor_, query_->query(), ts_tree_root_node(tree));
    TSQueryMatch match;
    uint32_t captureIndex = 0;
    while (ts_query_cursor_next_capture(cursor_, &match, &captureIndex)) {
        const TSQueryCapture& capture = match.captures[captureIndex];
        // Node byte offsets are halved back into units and clipped to [from, to); captures left
        // empty, or whose predicates fail, are skipped.
        const int start = std::max(int(ts_node_start_byte(capture.node) / 2), from);
        const int end = std::min(int(ts_node_end_byte(capture.node) / 2), to);
        if (end <= start || !query_->holds(match, text_)) continue;
        hits.push_back({start, end, match.pattern_index, query_->role(capture.index)});
    }
    // Painted outermost first, so what lies inside wins. Of the captures of
    // one stretch the winning pattern decides, and one that colours nothing
    // leaves the stretch to what encloses it.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end > b.end;
        return a.pattern < b.pattern;
    });
    // Hits are painted in sorted order over units that start plain, so a later (inner) hit
    // overwrites an earlier (enclosing) one.
    std::vector<SyntaxRole> roles(size_t(to - from), SyntaxRole::plain);
    // Hits with equal start and end form one group. For example, captures of one word at patterns
    // 3 and 7 give 7 by default, or 3 when earlierPatternWins is set. A winner with no role leaves
    // the colour its encloser painted.
    for (size_t i = 0; i < hits.size();) {
        size_t j = i + 1;
        while (j < hits.size() && hits[j].start == hits[i].start && hits[j].end == hits[i].end) ++j;
        const Hit& winner = language_.earlierPatternWins ? hits[i] : hits[j - 1];
        if (winner.role)
            std::fill(roles.begin() + (winner.start - from), roles.begin() + (winner.end - from), *winner.role);
        i = j;
    }

    // Runs of one role become one span, and plain runs give none. For example, from=10 and roles
    // [keyword, keyword, plain, string] give {10,2,keyword} and {13,1,string}.
    std::vector<SyntaxSpan> out;
    for (size_t i = 0; i < roles.size();) {
        size_t j = i + 1;
        while (j < roles.size() && roles[j] == roles[i]) ++j;
        if (roles[i] != SyntaxRole::plain) out.push_back({from + int(i), int(j - i), roles[i]});
        i = j;
    }
    return out;
}

} // namespace vivirov
