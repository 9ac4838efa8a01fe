/*
 * Shapes a QTextBrowser into a view exactly as tall as its text, up to a cap. Every change of the
 * document's size, and every resize, calls fit, which sets a fixed height and turns the vertical
 * scroll bar on only when the text is taller than the cap. Layouts ask heightForWidth, which
 * measures a clone of the document at the offered width and keeps the last answer per width and
 * document revision.
 */
#include "VivirovVizivurad/Views/Markdown/FittedTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextDocument>
#include <cmath>
#include <memory>

#include "VivirovVizivurad/Core/Markdown/UnbrokenRun.h"

namespace vivirov {

FittedTextView::FittedTextView(QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    // Links are only reported through anchorClicked; the view never navigates away from its own
    // text.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Selectable by mouse only, so a focused view draws no caret.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Any growth or shrink of the laid-out text refits the height.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fit(); });
}

void FittedTextView::setNoWrap() {
    setLineWrapMode(QTextEdit::NoWrap);
    fit();
}

void FittedTextView::breakUnbrokenRuns() {
    const QString text = document()->toPlainText();
    // Without wrapping, or without a run too long to break at word boundaries, the default wrap
    // mode stays.
    if (lineWrapMode() == QTextEdit::NoWrap || !UnbrokenRun::in(text)) return;
    // The direction too is settled once: left to the layout, it is looked
    // for afresh over the whole paragraph for every line of it.
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    document()->setDefaultTextOption(option);
}

int FittedTextView::heightForWidth(int width) const {
    if (lineWrapMode() == QTextEdit::NoWrap) return capped(int(std::ceil(document()->size().height())));
    if (width != measuredWidth_ || document()->revision() != measuredRevision_) {
        // The clone is measured so the shown document keeps its own text width; a width of 0 is
        // measured as 1.
        std::unique_ptr<QTextDocument> probe(document()->clone());
        probe->setTextWidth(std::max(width, 1));
        measuredWidth_ = width;
        measuredRevision_ = document()->revision();
        measuredHeight_ = int(std::ceil(probe->size().height()));
    }
    return capped(measuredHeight_);
}

QSize FittedTextView::sizeHint() const {
    return {width() > 0 ? width() : 320, capped(int(std::ceil(document()->size().height())))};
}

QSize FittedTextView::minimumSizeHint() const { return {0, capped(int(std::ceil(document()->size().height())))}; }

void FittedTextView::setHeightCap(int cap) {
    if (cap == cap_) return;
    // A cap below 1 becomes 1.
    cap_ = std::max(1, cap);
    fit();
    updateGeometry(); // layouts keep the heights they asked for by width
}

void FittedTextView::fit() {
    const int whole = int(std::ceil(document()->size().height()));
    const int wanted = capped(whole);
    // Example: text 500 tall with a cap of 200 gives a height of 200 and a scroll bar as needed;
    // text 150 tall gives 150 and no scroll bar.
    setVerticalScrollBarPolicy(whole > wanted ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The height is refixed only when it differs, so repeated calls with the same height leave the
    // geometry alone.
    if (wanted != height() || minimumHeight() != wanted) setFixedHeight(wanted);
}

void FittedTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    fit();
}

} // namespace vivirov
