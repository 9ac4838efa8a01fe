/*
 * Reads the selection of the weakly held text view and reports it in the file's own terms: the
 * text with soft breaks left out and paragraph separators as "\n", and the 1-based lines it spans.
 * Both reads give none without a view or a selection.
 */
#include "VivirovVizivurad/Views/Code/CodeSelectionBridge.h"

#include <QTextCursor>

#include "VivirovVizivurad/Views/Code/CodeTextView.h"

namespace vivirov {

std::optional<std::pair<int, int>> CodeSelectionBridge::lineSpan(const QString& text, int start, int length) {
    if (length <= 0 || start < 0 || start + length > text.size()) return std::nullopt;
    const int end = start + length;
    std::optional<int> first;
    int line = 1;
    for (int offset = 0; offset < text.size(); ++line) {
        int next = offset;
        while (next < text.size() && !CodeTextView::isLineBreak(text[next])) ++next;
        // "\r\n" is stepped over as one break of two units.
        if (next < text.size()) next += (text[next] == QLatin1Char('\r') && next + 1 < text.size() && text[next + 1] == QLatin1Char('\n')) ? 2 : 1;
        if (!first && next > start) first = line;
        if (first && next >= end) return std::make_pair(*first, line);
        offset = next;
    }
    return std::nullopt;
}

std::optional<QString> CodeSelectionBridge::currentSelection() const {
    if (!textView_) return std::nullopt;
    const QTextCursor cursor = textView_->textCursor();
    if (!cursor.hasSelection()) return std::nullopt;
    QString selected = textView_->textWithoutSoftBreaks(cursor.selectionStart(), cursor.selectionEnd());
    selected.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    return selected;
}

std::optional<std::pair<int, int>> CodeSelectionBridge::selectionLineSpan() const {
    if (!textView_) return std::nullopt;
    const QTextCursor cursor = textView_->textCursor();
    if (!cursor.hasSelection()) return std::nullopt;
    // Soft separators cut long lines for the widget only: count the file's lines.
    const int start = textView_->withoutSoftBreaks(cursor.selectionStart());
    const int end = textView_->withoutSoftBreaks(cursor.selectionEnd());
    // Only the text up to the selection's end is needed for counting; both offsets are already
    // shifted onto that text.
    return lineSpan(textView_->textWithoutSoftBreaks(0, cursor.selectionEnd()), start, end - start);
}

} // namespace vivirov
