#pragma once
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <vector>

#include "VivirovVizivurad/Core/Code/CodeLanguage.h"
#include "VivirovVizivurad/Core/Code/StopgapHighlighter.h"

namespace vivirov {

// Lays the highlighter's runs over a document. The regular expressions'
// runs are computed over the whole text at once, a grammar's for a stretch
// at a time; each block then takes the ones that fall in it.
class CodeSyntaxHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit CodeSyntaxHighlighter(QTextDocument* document);

    // Colours the whole document now; false (and the base style) when the
    // text is empty or over the limit. `softBreaks` are the offsets of
    // separators the file does not have (a long line cut into pieces): the
    // text is coloured without them.
    bool colour(CodeLanguage language, const std::vector<int>& softBreaks = {});
    // The document's text as the highlighter reads it: paragraph separators
    // as "\n", those at `softBreaks` left out.
    static QString highlightText(const QTextDocument* document, const std::vector<int>& softBreaks = {});
    const std::vector<HighlightRun>& runs() const { return runs_; }
    // Moves the runs along with an edit until the next colouring: text
    // typed inside a run takes its look, text after an edit keeps its own.
    static void shiftRuns(std::vector<HighlightRun>& runs, int position, int removed, int added);
    void follow(int position, int removed, int added) { shiftRuns(runs_, position, removed, added); }
    // Drops the runs before a new text goes in, so the blocks it brings are
    // not given the old text's looks (and laid out one by one for them).
    void forgetRuns() { runs_.clear(); }
    // Drops every run and the looks they gave.
    void clearColours();
    // Lays the runs again in the current theme's colours.
    void restyle();
    // Takes the runs of [from, to) (text offsets, those of `softBreaks`
    // left out) in place of those held there, and lays them over the
    // blocks of that stretch only.
    void colourStretch(int from, int to, std::vector<HighlightRun> runs, const std::vector<int>& softBreaks = {});

protected:
    void highlightBlock(const QString& text) override;

private:
    // The runs falling in [start, end), relative to start.
    QList<QTextLayout::FormatRange> rangesIn(int start, int end);
    const QTextCharFormat& format(CodeColorRole color, CodeFontRole font);
    // Sets the formats of the blocks in [from, to) at once and has the
    // document laid out again lazily, instead of each block as it is coloured.
    void applyToBlocks(int from, int to);

    std::vector<HighlightRun> runs_;
    std::vector<QTextCharFormat> formats_;
};

} // namespace vivirov
