#pragma once
#include <QUrl>
#include <QWidget>

#include <vector>

#include "VivirovVizivurad/Core/Markdown/Segment.h"

namespace vivirov {

// A finished message as a column of prose and code blocks. Every change of
// content parses the whole text again. At most maxBlocks widgets are built
// for one message: what follows the last of them (a reply of thousands of
// fences) is drawn as text in one more view, its code in the code font.
// A long message is built a few blocks at a time, about charsPerTurn of its
// text in each turn of the event loop (at least one block), so that no
// frame lays out all of it: the start shows at once, the rest below it
// over the next frames.
class MarkdownMessage : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxBlocks = 48;
    static constexpr qsizetype charsPerTurn = 2 * 1024;

    MarkdownMessage(const QString& content, bool isUser, QWidget* parent = nullptr);

    void setContent(const QString& content, bool isUser);
    const QString& content() const { return content_; }
    // Every block of the content is built.
    bool isComplete() const { return next_ == segments_.size(); }

signals:
    void linkActivated(const QUrl& url);

private:
    // Builds the next blocks, and asks for another turn when some are left.
    void buildSome();

    QString content_;
    bool isUser_ = false;
    std::vector<Segment> segments_;
    size_t blocks_ = 0; // segments built as blocks of their own; the rest share one view
    size_t next_ = 0;   // the first segment not built yet
    unsigned generation_ = 0;
};

} // namespace vivirov
