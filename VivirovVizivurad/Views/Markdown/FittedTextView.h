#pragma once
#include <QTextBrowser>
#include <algorithm>

namespace vivirov {

// A read-only, selectable text view as tall as its text: no frame, no
// background, no vertical scrolling. Links are reported, never followed.
class FittedTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit FittedTextView(QWidget* parent = nullptr);

    // Long lines scroll sideways (without a scroll bar) instead of wrapping.
    void setNoWrap();
    // Wraps anywhere once the text holds a run too long to wrap at word
    // boundaries (see UnbrokenRun); call after the text is set.
    void breakUnbrokenRuns();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Takes the height of the text at the current width, at most the cap;
    // past the cap the text scrolls inside the view.
    void fit();
    void setHeightCap(int cap);
    int heightCap() const { return cap_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int capped(int height) const { return std::min(height, cap_); }
    int cap_ = QWIDGETSIZE_MAX;
    // The last height measured for a width, so repeated layout queries do
    // not lay the whole text out again.
    mutable int measuredWidth_ = -1;
    mutable int measuredRevision_ = -1;
    mutable int measuredHeight_ = 0;
};

} // namespace vivirov
