#pragma once
#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>
#include <utility>
#include <vector>

#include "VivirovVizivurad/Core/Code/CodeLineEndings.h"

class QKeyEvent;

namespace vivirov {

class CodeLineNumberRuler;

// The editor's text widget: plain text, each line on one row that scrolls
// sideways (or wrapped at the view's width when asked), with a line-number
// gutter on its left, a faint band behind the caret's line, and Ctrl+S and
// Ctrl+F of its own.
class CodeTextView : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int kGutterWidth = 40;

    // The gutter's width: 40, or wider when the largest line number (in the
    // emphasised font, 6 from the edge, 4 from the text's own edge) needs it.
    int gutterWidth() const { return gutterWidth_; }

    explicit CodeTextView(QWidget* parent = nullptr);

    std::function<void()> onSave;   // Ctrl+S; the key is taken even without one
    std::function<void()> onFind;   // Ctrl+F
    std::function<void()> onPaint;  // before each paint, once the shown lines are known
    bool highlightCurrentLine = true;

    CodeLineNumberRuler* ruler() const { return ruler_; }
    void setWrapLines(bool wrap);
    bool wrapsLines() const { return lineWrapMode() == QPlainTextEdit::WidgetWidth; }
    // Lets the view scroll past its last line when buttons float over its
    // end (`room` pixels of it), so they can be scrolled clear of the text.
    void setEndRoom(int room);
    // Takes the current theme's colours and the text size.
    void restyle();
    int endRoom() const { return endRoom_; }
    // Room kept free at the right of the text (lines wrap before it), where
    // buttons float over the view.
    void setSideRoom(int room);
    int sideRoom() const { return sideRoom_; }
    // Whether a key press is exactly Ctrl with `key` among Shift, Ctrl, Alt
    // and Meta (Caps Lock and the keypad flag do not matter).
    static bool isExactCtrl(const QKeyEvent* event, int key);
    static bool isLineBreak(QChar c);
    // The band shows only with focus, editable, an empty selection and text.
    bool showsCurrentLineBand() const;
    // The block holding the caret's line: the line of the final line break
    // when the caret stands after it.
    QTextBlock caretLineBlock() const;

    // The spelling of each separator in the document, in order; soft ones
    // cut a long line into pieces and are no line break of the file.
    std::vector<CodeLineEndings::Kind>& lineEndings() { return lineEndings_; }
    const std::vector<CodeLineEndings::Kind>& lineEndings() const { return lineEndings_; }
    // Whether the block goes on the line of the block before it.
    bool continuesLine(const QTextBlock& block) const;
    // The 1-based line of the file the block belongs to.
    int lineNumber(const QTextBlock& block) const;
    // The offsets of the soft separators, ascending.
    std::vector<int> softBreakPositions() const;
    // The raw text of [from, to) without soft separators (the others as
    // U+2029), and `from` and `to` moved onto it when asked.
    QString textWithoutSoftBreaks(int from, int to) const;
    int withoutSoftBreaks(int position) const;
    // The kinds of the separators the last paste inserted, soft ones where
    // it cut a long line, once; empty when it cut nothing.
    std::vector<CodeLineEndings::Kind> takePastedKinds() { return std::exchange(pastedKinds_, {}); }

    // The gutter paints from the widget's own layout geometry.
    QTextBlock firstVisibleBlockForRuler() const { return firstVisibleBlock(); }
    QRectF blockBoundingGeometryForRuler(const QTextBlock& block) const { return blockBoundingGeometry(block); }
    QPointF contentOffsetForRuler() const { return contentOffset(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void fitGutter();
    void takeThemeColours();
    int gutterWidth_ = kGutterWidth;
    int endRoom_ = 0;
    int sideRoom_ = 0;
    void updateBand();

    CodeLineNumberRuler* ruler_ = nullptr;
    std::vector<CodeLineEndings::Kind> lineEndings_;
    std::vector<CodeLineEndings::Kind> pastedKinds_;
};

} // namespace vivirov
