#include "VivirovVizivurad/Views/Markdown/FastMarkdownRenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>

#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Markdown/UnbrokenRun.h"

namespace vivirov {

namespace {
QTextBlockFormat codeBlockFormat() {
    QTextBlockFormat format;
    format.setLeftMargin(10);
    format.setRightMargin(10);
    format.setTopMargin(4);
    format.setBottomMargin(4);
    return format;
}
} // namespace

FastMarkdownRenderer::FastMarkdownRenderer(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(containerWidth_);
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QColor FastMarkdownRenderer::codeText() { return QColor::fromRgbF(0.86f, 0.90f, 0.96f); }
QColor FastMarkdownRenderer::codeBackground() { return QColor::fromRgbF(0.08f, 0.09f, 0.13f); }


void FastMarkdownRenderer::renderInline(QTextCursor& cursor, QStringView text, double size,
                                        const QColor& color) {
    QTextCharFormat base;
    base.setFont(systemFont(size));
    base.setForeground(color);
    InlineMarkdown::insert(cursor, text, base, ThemeSnapshot::palette.cyan);
}

void FastMarkdownRenderer::renderCode(QTextCursor& cursor, QStringView text, double size) {
    QTextCharFormat format;
    format.setFont(systemFont(size - 1, QFont::Normal, FontDesign::monospaced));
    format.setForeground(codeText());
    format.setBackground(codeBackground());
    cursor.insertText(text.toString(), format);
}

void FastMarkdownRenderer::appendSegment(QTextCursor& cursor, const FMSegment& segment) {
    const bool code = segment.kind == FMBlockKind::code;
    // New blocks inherit the block above: set each segment's own so that code
    // margins never leak into the prose after it.
    if (cursor.atBlockStart()) cursor.setBlockFormat(code ? codeBlockFormat() : QTextBlockFormat());
    if (code) renderCode(cursor, segment.text, input_.fontSize);
    else renderInline(cursor, segment.text, input_.fontSize, input_.textColor);
}

qsizetype FastMarkdownRenderer::applyStep(QTextDocument& doc, const FMAdvance& step) {
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    if (doc.characterCount() - 1 > committedDst_) {
        cursor.setPosition(int(committedDst_));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    for (const FMSegment& segment : step.commit) appendSegment(cursor, segment);
    // The document may store a CR LF as one separator: count what it holds.
    const qsizetype committed = doc.characterCount() - 1;
    if (!step.open.text.isEmpty()) appendSegment(cursor, step.open);
    if (!input_.cursorSuffix.isEmpty())
        appendSegment(cursor, FMSegment{input_.cursorSuffix, FMBlockKind::prose, std::nullopt});
    cursor.endEditBlock();
    return committed;
}

// Looks only at what arrived since the last update, carrying the length of
// the run the text ended in.
void FastMarkdownRenderer::noteUnbrokenRuns(QStringView text) {
    if (text.size() < scanned_) { // a new, shorter text
        scanned_ = 0;
        run_ = 0;
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        if (probe_) probe_->setDefaultTextOption(document()->defaultTextOption());
    }
    for (; scanned_ < text.size() && wordWrapMode() != QTextOption::WrapAnywhere; ++scanned_) {
        run_ = text[scanned_].isSpace() ? 0 : run_ + 1;
        if (run_ <= UnbrokenRun::tooLong) continue;
        setWordWrapMode(QTextOption::WrapAnywhere);
        if (probe_) probe_->setDefaultTextOption(document()->defaultTextOption());
    }
    scanned_ = text.size();
}

void FastMarkdownRenderer::updateContent(const FastMarkdownInput& input) {
    const qsizetype length = input.text.size();
    // Text already laid down holds its ink: another ink lays it all down again.
    const bool newInk = didFirstRender_ && input.textColor != input_.textColor;
    if (length < incr_.committedSrc || newInk) {
        document()->clear();
        probe_.reset();
        incr_ = FMIncrementalState{};
        committedDst_ = 0;
        lastLen_ = 0;
    }
    if (length == lastLen_ && didFirstRender_ && !newInk) return;
    didFirstRender_ = true;
    lastLen_ = length;
    input_ = input;

    noteUnbrokenRuns(input.text);
    FMAdvance step = FMIncremental::advance(input.text, incr_);
    const qsizetype committed = applyStep(*document(), step);
    if (probe_) applyStep(*probe_, step);
    committedDst_ = committed;
    incr_ = step.state;

    if (input.isStreaming && length > input.virtualizeThreshold) {
        // Lay out to the end so the scroll range is current, then follow it.
        document()->documentLayout()->blockBoundingRect(document()->lastBlock());
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    updateGeometry();
}

QSize FastMarkdownRenderer::sizeThatFits(std::optional<int> width) {
    const int proposed = width.value_or(320);
    const int container = std::max(proposed, 1);
    // Until the view is given a width, the width asked about is the one it
    // wraps at; after that it wraps at its own width whatever is asked.
    if (!given_ && containerWidth_ != container) setContainerWidth(container);
    if (lastLen_ > input_.virtualizeThreshold) {
        if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn)
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return {proposed, int(std::ceil(input_.maxVirtualHeight))};
    }
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return {proposed, laidOutHeight(container)};
}

void FastMarkdownRenderer::setContainerWidth(int width) {
    containerWidth_ = width;
    setLineWrapColumnOrWidth(width);
}

// Layouts ask about widths other than the one shown (a row's natural width
// among them) on every update. Wrapping the shown text at such a width would
// paint it there, so those are measured on a copy that takes the same edits
// and keeps its own width: both lay out only what changed.
int FastMarkdownRenderer::laidOutHeight(int width) {
    if (width == containerWidth_) return int(std::ceil(document()->documentLayout()->documentSize().height()));
    if (!probe_) probe_.reset(document()->clone());
    if (probe_->textWidth() != width) probe_->setTextWidth(width);
    return int(std::ceil(probe_->documentLayout()->documentSize().height()));
}

void FastMarkdownRenderer::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    given_ = true;
    const int shown = std::max(viewport()->width(), 1);
    if (shown != containerWidth_) setContainerWidth(shown);
}

int FastMarkdownRenderer::heightForWidth(int width) const {
    return const_cast<FastMarkdownRenderer*>(this)->sizeThatFits(width).height();
}

QSize FastMarkdownRenderer::sizeHint() const {
    return const_cast<FastMarkdownRenderer*>(this)->sizeThatFits(width() > 0 ? width() : 320);
}

} // namespace vivirov
