/*
 * Colours a document by computing colour runs for the whole text at once through
 * `StopgapHighlighter` and then applying them block by block. `colour` recomputes `runs_` and
 * re-lays every block. `shiftRuns` moves runs through an edit so they stay aligned with the text
 * until the next `colour`. `highlightBlock` finds a block's first run by binary search, which
 * relies on `runs_` being ordered by position with no overlaps.
 */
#include "VivirovVizivurad/Code/CodeSyntaxHighlighter.h"

#include <QTextDocument>

#include <algorithm>

#include "VivirovVizivurad/Code/CodeEditorPalette.h"

namespace vivirov {

CodeSyntaxHighlighter::CodeSyntaxHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

QString CodeSyntaxHighlighter::highlightText(const QTextDocument* document) {
    QString text = document->toRawText();
    // Each separator becomes one '\n', so the highlighter sees ordinary lines while offsets still
    // match document positions.
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    return text;
}

bool CodeSyntaxHighlighter::colour(CodeLanguage language) {
    const QString text = highlightText(document());
    auto runs = StopgapHighlighter::computeSpans(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())), language);
    // When the language yields no runs, `runs_` is emptied so that `rehighlight` removes the old
    // colours.
    const bool coloured = runs.has_value();
    runs_ = coloured ? std::move(*runs) : std::vector<HighlightRun>{};
    rehighlight();
    return coloured;
}

void CodeSyntaxHighlighter::shiftRuns(std::vector<HighlightRun>& runs, int position, int removed, int added) {
    const int editEnd = position + removed, delta = added - removed;
    std::vector<HighlightRun> out;
    out.reserve(runs.size());
    for (HighlightRun run : runs) {
        const int start = run.start, end = run.start + run.length;
        // Example: an edit at 10 removes 2 units and adds 5 (delta +3). A run over [4,8) stays,
        // [12,15) moves to [15,18), and [5,20) contains the edit so it grows to [5,23). A run over
        // [8,11) overlaps the edit and is cut to [8,10).
        if (end <= position) {
            out.push_back(run);
        } else if (start >= editEnd && !(start == position && removed == 0)) {
            run.start += delta;
            out.push_back(run);
        } else if (start < position && end > editEnd) {
            run.length += delta; // the edit lies inside the run
            out.push_back(run);
        } else {
            if (start < position) out.push_back({start, position - start, run.color, run.font});
            if (end > editEnd) out.push_back({position + added, end - editEnd, run.color, run.font});
        }
    }
    runs = std::move(out);
}

void CodeSyntaxHighlighter::highlightBlock(const QString& text) {
    const int start = currentBlock().position();
    const int end = start + int(text.size());
    // The search finds the first run that ends after the block's start. The loop then walks
    // forward until a run starts at or past the block's end.
    auto it = std::lower_bound(runs_.begin(), runs_.end(), start,
                               [](const HighlightRun& run, int offset) { return run.start + run.length <= offset; });
    for (; it != runs_.end() && it->start < end; ++it) {
        const int from = std::max(it->start, start), to = std::min(it->start + it->length, end);
        if (to <= from) continue;
        QTextCharFormat format;
        format.setForeground(CodeEditorPalette::color(it->color));
        if (it->font == CodeFontRole::italic) format.setFontItalic(true);
        if (it->font == CodeFontRole::semibold) format.setFontWeight(QFont::DemiBold);
        // `setFormat` takes offsets relative to the block, so each run is clipped to the block and
        // shifted by the block's start.
        setFormat(from - start, to - from, format);
    }
}

} // namespace vivirov
