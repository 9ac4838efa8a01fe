#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "VivirovKit/Syntax/SyntaxRole.h"

struct TSParser;
struct TSQueryCursor;
struct TSTree;

namespace vivirov {

struct SyntaxLanguage;
class SyntaxQuery;

// One coloured stretch of text; offsets in UTF-16 units.
struct SyntaxSpan {
    int start = 0;
    int length = 0;
    SyntaxRole role = SyntaxRole::plain;
    bool operator==(const SyntaxSpan&) const = default;
};

// Colours one text with a language's grammar and highlight queries. It keeps
// the text and its syntax tree: an edit moves the tree along (ts_tree_edit)
// and the next request re-parses only what the edit touched, and colours
// are computed for the stretch asked for, not the whole text. One thread at
// a time.
class SyntaxHighlighter {
public:
    explicit SyntaxHighlighter(const SyntaxLanguage& language);
    ~SyntaxHighlighter();
    SyntaxHighlighter(const SyntaxHighlighter&) = delete;
    SyntaxHighlighter& operator=(const SyntaxHighlighter&) = delete;

    // False when the runtime refuses the grammar or its query: nothing is coloured.
    bool ready() const { return query_ != nullptr; }
    const SyntaxLanguage& language() const { return language_; }
    // A parse gives up, leaving the tree as it was, once `*flag` is non-zero
    // (set from another thread to drop a text no one needs any more).
    void setCancellationFlag(const size_t* flag);

    void setText(std::u16string text);
    // Replaces `removed` units at `position` with `inserted` (clamped to the text).
    void edit(int position, int removed, std::u16string_view inserted);
    const std::u16string& text() const { return text_; }

    // The coloured stretches of [from, to), clipped to it, in text order and
    // without overlaps. Where captures nest the innermost wins, and for one
    // stretch the later pattern of the query (as the grammars' queries are written).
    // Before the whole text has been parsed once, a stretch near its start
    // is coloured from a parse of the text up to a little past the stretch,
    // so a long file's first screen need not wait for all of it.
    std::vector<SyntaxSpan> spans(int from, int to);
    // Whether the tree matches the text; parse() brings it up to date.
    bool parsed() const { return !stale_ || !query_; }
    void parse();

private:
    std::vector<SyntaxSpan> collect(TSTree* tree, int from, int to);

    const SyntaxLanguage& language_;
    const SyntaxQuery* query_ = nullptr;
    TSParser* parser_ = nullptr;
    TSQueryCursor* cursor_ = nullptr;
    TSTree* tree_ = nullptr;
    bool stale_ = true; // the tree does not match the text yet
    std::u16string text_;
};

} // namespace vivirov
