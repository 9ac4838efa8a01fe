#pragma once
#include <QPointer>
#include <QString>

#include <optional>
#include <utility>

namespace vivirov {

class CodeTextView;

// How the code screen reads the editor's selection for "Ask Vivirov". It
// holds the editor's text view weakly and answers none without one.
class CodeSelectionBridge {
public:
    void setTextView(CodeTextView* view) { textView_ = view; }
    CodeTextView* textView() const { return textView_; }

    // The selected text (line breaks as "\n"); none for an empty selection.
    std::optional<QString> currentSelection() const;
    // The first and last line the selection touches, 1-based and inclusive;
    // none for an empty selection.
    std::optional<std::pair<int, int>> selectionLineSpan() const;

    // The span over `text` (line breaks as "\r\n", "\r", "\n", U+2028 or
    // U+2029) of the selection [start, start + length), in UTF-16 units. A
    // selection ending right after a line break ends on that line.
    static std::optional<std::pair<int, int>> lineSpan(const QString& text, int start, int length);

private:
    QPointer<CodeTextView> textView_;
};

} // namespace vivirov
