/*
 * Builds a finished message as a column of code blocks and prose views from the segments that
 * Segment::parse yields, a few per event-loop turn. setContent empties the column and parses the
 * text. buildSome then builds from next_ on and schedules itself again until isComplete holds.
 * Link clicks in every prose view are forwarded as the message's linkActivated.
 */
#include "VivirovVizivurad/Views/Markdown/MarkdownMessage.h"

#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <span>

#include "VivirovVizivurad/Views/Markdown/CodeBlock.h"
#include "VivirovVizivurad/Views/Markdown/ProseView.h"

namespace vivirov {

MarkdownMessage::MarkdownMessage(const QString& content, bool isUser, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);
    setContent(content, isUser);
}

void MarkdownMessage::setContent(const QString& content, bool isUser) {
    content_ = content;
    isUser_ = isUser;
    ++generation_; // blocks of the former content still to build are not built
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    segments_ = Segment::parse(content);
    // Example: 100 segments give 47 blocks of their own, plus one shared view for segments 47 to
    // 99, which makes 48 widgets in all. Exactly 48 segments give 48 blocks.
    blocks_ = std::min<size_t>(segments_.size(), segments_.size() > maxBlocks ? maxBlocks - 1 : maxBlocks);
    next_ = 0;
    buildSome();
}

void MarkdownMessage::buildSome() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    qsizetype chars = 0;
    const size_t first = next_;
    // Each turn builds at least one segment, then more while fewer than charsPerTurn characters
    // were built: segments of 1500 characters go two per turn.
    while (next_ < segments_.size() && (next_ == first || chars < charsPerTurn)) {
        if (next_ < blocks_) {
            const Segment& segment = segments_[next_];
            if (segment.kind == Segment::Kind::code) {
                column->addWidget(new CodeBlock(segment.lang, segment.text, this));
            } else {
                auto* prose = new ProseView(segment.text, isUser_, this);
                connect(prose, &ProseView::linkActivated, this, &MarkdownMessage::linkActivated);
                column->addWidget(prose);
            }
            chars += segment.text.size();
            ++next_;
            continue;
        }
        // All remaining segments share one view, built in the same turn whatever their length.
        auto* rest = new ProseView(std::span<const Segment>(segments_).subspan(next_), isUser_, this);
        connect(rest, &ProseView::linkActivated, this, &MarkdownMessage::linkActivated);
        column->addWidget(rest);
        next_ = segments_.size();
    }
    if (isComplete()) return;
    // The generation captured here makes a turn queued for older content do nothing. The timer is
    // tied to this widget, so it does not fire after the widget is destroyed.
    QTimer::singleShot(0, this, [this, generation = generation_] {
        if (generation == generation_) buildSome();
    });
}

} // namespace vivirov
