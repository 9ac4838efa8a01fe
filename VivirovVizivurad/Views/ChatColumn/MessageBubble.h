#pragma once
#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Transcript/BubbleContent.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"

class QHBoxLayout;
class QVBoxLayout;

namespace vivirov {

struct FastMarkdownInput;

// One transcript message: a tool row for a tool call, else a bubble that
// hugs the right edge (user) or the left edge (assistant) and keeps at
// least 70 points from the other. The renderer follows the inputs: the
// streaming renderer with a typing cursor while the answer grows, the
// file-citation or Markdown view once it has settled. Under a user bubble
// stand the chips of the files that went with it.
class MessageBubble : public QWidget {
    Q_OBJECT
public:
    // `wholeBytes`: the size of the whole text when the message holds only
    // the part a row shows (see BubbleContent::of).
    MessageBubble(const ChatMessage& message, bool streaming, QWidget* parent = nullptr, bool comesWhole = false,
                  size_t wholeBytes = 0);

    // New inputs for the same row: the renderer is updated in place when it
    // stays the same kind, replaced otherwise.
    void setInputs(const ChatMessage& message, bool streaming, bool comesWhole = false, size_t wholeBytes = 0);

    // Takes the current look in place: link colours, the tool row's icons,
    // the text size; the frame reads its colours as it paints.
    void restyle();

    BubbleContent::Renderer renderer() const { return content_.renderer; }
    // The text its renderer shows (a streaming row's without the cursor).
    const QString& shownText() const { return content_.text; }
    bool isUser() const { return role_ == Role::user; }
    // The renderer's widget, and the rounded frame around it (none for a tool row).
    QWidget* contentWidget() const { return renderWidget_; }
    QWidget* bubbleFrame() const { return frame_; }
    // The row of chips under the bubble (none when no file went with it).
    QWidget* attachedFiles() const { return attached_; }

private:
    void build(const ChatMessage& message);
    FastMarkdownInput streamingInput() const;
    QWidget* makeRenderer(const ChatMessage& message, QWidget* parent);
    void showAttached(const std::vector<std::string>& names);
    void rerender();

    Role role_;
    BubbleContent content_;
    QVBoxLayout* stack_;
    QHBoxLayout* row_;
    QWidget* frame_ = nullptr;
    QVBoxLayout* frameLayout_ = nullptr;
    QWidget* renderWidget_ = nullptr;
    // The text scale and the ink its text was last rendered with.
    double renderedScale_ = 1.0;
    QColor renderedInk_;
    std::vector<std::string> attachedNames_;
    QWidget* attached_ = nullptr;
};

} // namespace vivirov
