#pragma once
#include <QSyntaxHighlighter>

#include <vector>

#include "VivirovVizivurad/Code/CodeLanguage.h"
#include "VivirovVizivurad/Code/StopgapHighlighter.h"

namespace vivirov {

// Lays the highlighter's runs over a document. The runs are computed over
// the whole text at once; each block then takes the ones that fall in it.
class CodeSyntaxHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit CodeSyntaxHighlighter(QTextDocument* document);

    // Colours the whole document now; false (and the base style) when the
    // text is empty or over the limit.
    bool colour(CodeLanguage language);
    // The document's text as the highlighter reads it: paragraph separators as "\n".
    static QString highlightText(const QTextDocument* document);
    const std::vector<HighlightRun>& runs() const { return runs_; }
    // Moves the runs along with an edit until the next colouring: text
    // typed inside a run takes its look, text after an edit keeps its own.
    static void shiftRuns(std::vector<HighlightRun>& runs, int position, int removed, int added);
    void follow(int position, int removed, int added) { shiftRuns(runs_, position, removed, added); }

protected:
    void highlightBlock(const QString& text) override;

private:
    std::vector<HighlightRun> runs_;
};

} // namespace vivirov
