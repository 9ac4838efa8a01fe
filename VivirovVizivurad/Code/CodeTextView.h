#pragma once
#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>

class QKeyEvent;

namespace vivirov {

class CodeLineNumberRuler;

// The editor's text widget: plain text, wrapped at the view's width, with a
// line-number gutter on its left, a faint band behind the caret's line, and
// Ctrl+S and Ctrl+F of its own.
class CodeTextView : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int kGutterWidth = 40;

    explicit CodeTextView(QWidget* parent = nullptr);

    std::function<void()> onSave;   // Ctrl+S; the key is taken even without one
    std::function<void()> onFind;   // Ctrl+F
    bool highlightCurrentLine = true;

    CodeLineNumberRuler* ruler() const { return ruler_; }
    // Whether a key press is exactly Ctrl with `key` among Shift, Ctrl, Alt
    // and Meta (Caps Lock and the keypad flag do not matter).
    static bool isExactCtrl(const QKeyEvent* event, int key);
    static bool isLineBreak(QChar c);
    // The band shows only with focus, editable, an empty selection and text.
    bool showsCurrentLineBand() const;
    // The block holding the caret's line: the line of the final line break
    // when the caret stands after it.
    QTextBlock caretLineBlock() const;

    // The gutter paints from the widget's own layout geometry.
    QTextBlock firstVisibleBlockForRuler() const { return firstVisibleBlock(); }
    QRectF blockBoundingGeometryForRuler(const QTextBlock& block) const { return blockBoundingGeometry(block); }
    QPointF contentOffsetForRuler() const { return contentOffset(); }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateBand();

    CodeLineNumberRuler* ruler_ = nullptr;
};

} // namespace vivirov
