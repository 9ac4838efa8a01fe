#pragma once
#include <QString>

#include "VivirovVizivurad/Core/Store/ChatMessage.h"

namespace vivirov {

// Which renderer draws a transcript message, and the text it is given.
struct BubbleContent {
    enum class Renderer { toolRow, streaming, fileCitation, markdown };

    // The typing cursor after a streaming answer: a blank and U+258C.
    static inline const QString cursor = QStringLiteral(" \u258C");
    static constexpr int maxBubbleWidth = 672;
    static constexpr int oppositeGap = 70;
    // The most of a message that is laid out: a longer one (a runaway answer,
    // a line that never ends) shows its start and its whole size, so the
    // window never measures megabytes of text.
    static constexpr size_t maxShownBytes = 64 * 1024;

    Renderer renderer = Renderer::markdown;
    QString text; // the renderer's text ("…" for an empty settled answer)

    // A streaming flag on anything but an assistant row is ignored; any "/"
    // in a settled answer asks the file-citation view, which falls back to
    // Markdown when it links nothing. Text past maxShownBytes is left out
    // and named by a last line.
    // A streaming answer that comes whole says it is on its way, and how far
    // the server has got (`progress`), until its text arrives.
    static BubbleContent of(const ChatMessage& message, bool streaming, bool comesWhole = false,
                            const QString& progress = {});
    static inline const QString onItsWay =
        QStringLiteral("The answer is on its way \u2014 this server sends it whole, once it is written.");
    static bool isUser(const ChatMessage& message) { return message.role == Role::user; }
};

} // namespace vivirov
