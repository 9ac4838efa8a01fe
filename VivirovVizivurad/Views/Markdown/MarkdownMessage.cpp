#include "VivirovVizivurad/Views/Markdown/MarkdownMessage.h"

#include <QVBoxLayout>
#include <algorithm>
#include <span>

#include "VivirovVizivurad/Views/Markdown/CodeBlock.h"
#include "VivirovVizivurad/Views/Markdown/ProseView.h"
#include "VivirovVizivurad/Core/Markdown/Segment.h"

namespace vivirov {

MarkdownMessage::MarkdownMessage(const QString& content, bool isUser, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);
    setContent(content, isUser);
}

void MarkdownMessage::setContent(const QString& content, bool isUser) {
    content_ = content;
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::vector<Segment> segments = Segment::parse(content);
    const auto built = std::min<size_t>(segments.size(), segments.size() > maxBlocks ? maxBlocks - 1 : maxBlocks);
    for (size_t i = 0; i < built; ++i) {
        const Segment& segment = segments[i];
        if (segment.kind == Segment::Kind::code) {
            column->addWidget(new CodeBlock(segment.lang, segment.text, this));
        } else {
            auto* prose = new ProseView(segment.text, isUser, this);
            connect(prose, &ProseView::linkActivated, this, &MarkdownMessage::linkActivated);
            column->addWidget(prose);
        }
    }
    if (built == segments.size()) return;
    auto* rest = new ProseView(std::span(segments).subspan(built), isUser, this);
    connect(rest, &ProseView::linkActivated, this, &MarkdownMessage::linkActivated);
    column->addWidget(rest);
}

} // namespace vivirov
