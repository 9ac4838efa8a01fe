#pragma once
#include <QWidget>

#include <vector>

namespace vivirov {

class CodeTextView;

// The editor's 40-pixel line-number gutter. It labels visible lines only;
// a wrapped line gets one label, and the final empty line after a closing
// line break gets none.
class CodeLineNumberRuler : public QWidget {
    Q_OBJECT

public:
    explicit CodeLineNumberRuler(CodeTextView* view);

    // The offsets at which lines begin, ascending, each below the text's
    // length; [0] for an empty text. Rebuilt when asked after an edit.
    // How wide a label is drawn, in the wider of its two weights.
    static int labelWidth(const QString& label);
    const std::vector<int>& lineStarts();
    void invalidateLineStarts() { stale_ = true; }
    // The labels painted last, top to bottom (for checks of what shows).
    const std::vector<QString>& paintedLabels() const { return painted_; }
    QSize sizeHint() const override;

public slots:
    void follow(const QRect& rect, int dy);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CodeTextView* view_;
    std::vector<int> lineStarts_{0};
    bool stale_ = true;
    std::vector<QString> painted_;
};

} // namespace vivirov
