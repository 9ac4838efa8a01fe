/*
 * Builds the prose views of a finished message on FittedTextView. One constructor renders a single
 * text's inline Markdown through render; the other writes several segments into one document, with
 * code as plain text in the code colours. Both then allow breaking anywhere for overlong runs and
 * re-emit anchor clicks as linkActivated.
 */
#include "VivirovVizivurad/Views/Markdown/ProseView.h"

#include <QApplication>
#include <QPalette>
#include <QTextCursor>

#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"
#include "VivirovVizivurad/Core/Markdown/InlineMarkdown.h"
#include "VivirovVizivurad/Views/Markdown/FastMarkdownRenderer.h"

namespace vivirov {

QColor ProseView::noticeColor() { return QColor(255, 149, 0); }

ProseView::ProseView(const QString& text, bool isUser, QWidget* parent) : FittedTextView(parent) {
    // render runs first, since breakUnbrokenRuns reads the finished plain text.
    render(*document(), text, isUser);
    breakUnbrokenRuns();
    connect(this, &QTextBrowser::anchorClicked, this, &ProseView::linkActivated);
}

ProseView::ProseView(std::span<const Segment> segments, bool isUser, QWidget* parent) : FittedTextView(parent) {
    QTextDocument& doc = *document();
    QTextCharFormat base;
    base.setFont(systemFont(14));
    base.setForeground(isUser ? WindowPalette::inkOnAccent(ThemeSnapshot::palette)
                              : QApplication::palette().color(QPalette::WindowText));
    QTextCharFormat code;
    code.setFont(systemFont(12.5, QFont::Normal, FontDesign::monospaced));
    code.setForeground(FastMarkdownRenderer::codeText());
    code.setBackground(FastMarkdownRenderer::codeBackground());
    QTextCursor cursor(&doc);
    // One edit block wraps all the inserts of the segments.
    cursor.beginEditBlock();
    for (size_t i = 0; i < segments.size(); ++i) {
        // A new paragraph comes before every segment but the first, so segments never share a
        // paragraph and no empty paragraph leads.
        if (i > 0) cursor.insertBlock();
        if (segments[i].kind == Segment::Kind::code) cursor.insertText(segments[i].text, code);
        else InlineMarkdown::insert(cursor, segments[i].text, base, ThemeSnapshot::palette.cyan);
    }
    cursor.endEditBlock();
    breakUnbrokenRuns();
    connect(this, &QTextBrowser::anchorClicked, this, &ProseView::linkActivated);
}

void ProseView::render(QTextDocument& document, const QString& text, bool isUser) {
    document.clear();
    QTextCharFormat base;
    base.setFont(systemFont(14));
    base.setForeground(isUser ? WindowPalette::inkOnAccent(ThemeSnapshot::palette)
                              : QApplication::palette().color(QPalette::WindowText));
    QTextCursor cursor(&document);
    InlineMarkdown::insert(cursor, text, base, ThemeSnapshot::palette.cyan);

    // The search runs case-sensitively over the rendered text, not the source, from its start, so
    // only the first exact occurrence is marked.
    const QTextCursor found = document.find(validationNotice, 0, QTextDocument::FindCaseSensitively);
    if (!found.isNull()) {
        QTextCharFormat notice;
        notice.setForeground(noticeColor());
        notice.setFont(systemFont(13, QFont::Bold, FontDesign::monospaced));
        QTextCursor mark = found;
        // Merging changes only the colour and font of the found text and keeps its other
        // attributes.
        mark.mergeCharFormat(notice);
    }
}

} // namespace vivirov
