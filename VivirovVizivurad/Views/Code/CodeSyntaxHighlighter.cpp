#include "VivirovVizivurad/Views/Code/CodeSyntaxHighlighter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"

namespace vivirov {

namespace {
constexpr int kColorRoles = int(CodeColorRole::type) + 1;
constexpr int kFontRoles = int(CodeFontRole::semibold) + 1;

// Runs over the text without the soft breaks, moved onto the document: each
// soft break at or before a unit shifts it by one, and a run across one
// takes it in.
void toDocument(std::vector<HighlightRun>& runs, const std::vector<int>& softBreaks) {
    if (softBreaks.empty()) return;
    size_t passed = 0;
    auto place = [&](int textOffset) {
        while (passed < softBreaks.size() && softBreaks[passed] - int(passed) <= textOffset) ++passed;
        return textOffset + int(passed);
    };
    for (HighlightRun& run : runs) {
        const int start = place(run.start);
        // The last unit is placed too, so a run across a break grows to cover it: with breaks {5},
        // a run at 3 of length 4 ends at document offset 7 and gets length 5.
        const int last = place(run.start + run.length - 1);
        run.start = start;
        run.length = last - start + 1;
    }
}
} // namespace

CodeSyntaxHighlighter::CodeSyntaxHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    // Settles the whole-document pass the base class would run on the next
    // turn of the event loop: the formats are set here, all at once.
    rehighlightBlock(document->begin());
}

// Each soft break drops exactly one unit: the text up to it is copied, and copying resumes one
// unit later.
QString CodeSyntaxHighlighter::highlightText(const QTextDocument* document, const std::vector<int>& softBreaks) {
    QString text = document->toRawText();
    if (!softBreaks.empty()) {
        QString kept;
        kept.reserve(text.size());
        int from = 0;
        for (int at : softBreaks) {
            kept.append(QStringView(text).mid(from, at - from));
            from = at + 1;
        }
        kept.append(QStringView(text).mid(from));
        text = std::move(kept);
    }
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    return text;
}

bool CodeSyntaxHighlighter::colour(CodeLanguage language, const std::vector<int>& softBreaks) {
    const QString text = highlightText(document(), softBreaks);
    auto runs = StopgapHighlighter::computeSpans(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())), language);
    // With no spans the runs are emptied, so applying them clears every block's looks.
    const bool coloured = runs.has_value();
    runs_ = coloured ? std::move(*runs) : std::vector<HighlightRun>{};
    toDocument(runs_, softBreaks);
    // `characterCount` spans the whole document, so every block is visited.
    applyToBlocks(0, document()->characterCount());
    return coloured;
}

// Example with the run [10, 15): typing 3 units at 12 lengthens it to 8; typing 3 units at 10
// moves it to 13 and leaves the new text plain; deleting [8, 12) keeps {8, 3}, the part after the
// cut.
void CodeSyntaxHighlighter::shiftRuns(std::vector<HighlightRun>& runs, int position, int removed, int added) {
    const int editEnd = position + removed, delta = added - removed;
    std::vector<HighlightRun> out;
    out.reserve(runs.size());
    for (HighlightRun run : runs) {
        const int start = run.start, end = run.start + run.length;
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

// The table is built once, one format for each colour and font role pair, at index color ×
// kFontRoles + font; `restyle` clears it so the palette's colours are read again.
const QTextCharFormat& CodeSyntaxHighlighter::format(CodeColorRole color, CodeFontRole font) {
    if (formats_.empty()) {
        formats_.resize(kColorRoles * kFontRoles);
        for (int c = 0; c < kColorRoles; ++c)
            for (int f = 0; f < kFontRoles; ++f) {
                QTextCharFormat& format = formats_[size_t(c * kFontRoles + f)];
                format.setForeground(CodeEditorPalette::color(CodeColorRole(c)));
                if (CodeFontRole(f) == CodeFontRole::italic) format.setFontItalic(true);
                if (CodeFontRole(f) == CodeFontRole::semibold) format.setFontWeight(QFont::DemiBold);
            }
    }
    return formats_[size_t(int(color) * kFontRoles + int(font))];
}

QList<QTextLayout::FormatRange> CodeSyntaxHighlighter::rangesIn(int start, int end) {
    QList<QTextLayout::FormatRange> ranges;
    // Binary search for the first run ending after `start`; it holds only while the runs stay
    // sorted and non-overlapping.
    auto it = std::lower_bound(runs_.begin(), runs_.end(), start,
                               [](const HighlightRun& run, int offset) { return run.start + run.length <= offset; });
    for (; it != runs_.end() && it->start < end; ++it) {
        const int from = std::max(it->start, start), to = std::min(it->start + it->length, end);
        // Clipped to the range and made relative: a run [8, 14) in the range [10, 20) gives {0,
        // 4}.
        if (to > from) ranges.push_back({from - start, to - from, format(it->color, it->font)});
    }
    return ranges;
}

void CodeSyntaxHighlighter::colourStretch(int from, int to, std::vector<HighlightRun> runs,
                                          const std::vector<int>& softBreaks) {
    if (to <= from) return;
    if (!softBreaks.empty()) {
        // The stretch's first and last units are mapped as one-unit runs, so `to` lands one past
        // the mapped last unit and soft breaks inside the stretch are included.
        std::vector<HighlightRun> ends{{from, 1}, {to - 1, 1}};
        toDocument(ends, softBreaks);
        from = ends[0].start;
        to = ends[1].start + 1;
        toDocument(runs, softBreaks);
    }
    // What was held in the stretch goes; runs reaching over its ends keep
    // their outer parts. The held runs do not overlap, so the parts before,
    // the new runs and the parts after stay in text order.
    std::vector<HighlightRun> merged, after;
    merged.reserve(runs_.size() + runs.size());
    for (const HighlightRun& run : runs_) {
        const int end = run.start + run.length;
        if (run.start < from) merged.push_back({run.start, std::min(end, from) - run.start, run.color, run.font});
        if (end > to) after.push_back({std::max(run.start, to), end - std::max(run.start, to), run.color, run.font});
    }
    // The new runs are inserted as given, not clipped to [from, to).
    merged.insert(merged.end(), runs.begin(), runs.end());
    merged.insert(merged.end(), after.begin(), after.end());
    runs_ = std::move(merged);
    applyToBlocks(from, to);
}

void CodeSyntaxHighlighter::restyle() {
    formats_.clear();
    applyToBlocks(0, document()->characterCount());
}

void CodeSyntaxHighlighter::clearColours() {
    runs_.clear();
    applyToBlocks(0, document()->characterCount());
}

void CodeSyntaxHighlighter::applyToBlocks(int from, int to) {
    QTextDocument* doc = document();
    bool changed = false;
    QTextBlock block = doc->findBlock(from);
    // An offset past the end finds no block, so the walk starts from the first block.
    if (!block.isValid()) block = doc->begin();
    int start = block.position(); // kept here: asking each block for its position costs a search
    const int first = start;
    for (; block.isValid() && start < to; block = block.next()) {
        const int length = block.length();
        QTextLayout* layout = block.layout();
        // `length` counts the block's separator, which takes no format, hence the end at length −
        // 1.
        QList<QTextLayout::FormatRange> ranges = rangesIn(start, start + length - 1);
        start += length;
        if (ranges.isEmpty() && layout->formats().isEmpty()) continue;
        // Blocks whose formats would not change are left alone and not marked dirty.
        if (ranges == layout->formats()) continue;
        layout->setFormats(ranges);
        changed = true;
    }
    // One dirty range from the first block visited to the end of the last, so layout is redone
    // lazily once rather than per block.
    if (changed) doc->markContentsDirty(first, start - first);
}

// Passes the base class runs itself are coloured from the same runs, so their formats agree with
// `applyToBlocks`.
void CodeSyntaxHighlighter::highlightBlock(const QString& text) {
    const int start = currentBlock().position();
    for (const QTextLayout::FormatRange& range : rangesIn(start, start + int(text.size())))
        setFormat(range.start, range.length, range.format);
}

} // namespace vivirov
