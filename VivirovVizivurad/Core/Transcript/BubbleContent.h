#pragma once
#include <QString>

#include <string>
#include <string_view>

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
    // Markdown when it links nothing. Of a settled text longer than
    // maxShownBytes the start is shown and the whole size named by a last
    // line; of a streaming one, the tail (see excerpt), under a first line
    // that says the start is left out.
    // A streaming answer that comes whole says it is on its way until its
    // text arrives (how far the server has got is the wait line's).
    // `wholeBytes`, when larger than the message's text, is the size of the
    // text the message is an excerpt of.
    static BubbleContent of(const ChatMessage& message, bool streaming, bool comesWhole = false,
                            size_t wholeBytes = 0);
    // The part of a text a row needs to keep: all of a short one; of a longer
    // one its start once settled, or while it streams a tail of 32 to 64 KB
    // whose start moves on only in steps of 32 KB, so that between steps the
    // tail only grows at its end and is drawn incrementally.
    static std::string_view excerpt(const std::string& text, bool streaming);
    static inline const QString tailLead =
        QStringLiteral("\u2026 (the start is shown once the answer is complete)\n\n");
    static inline const QString onItsWay =
        QStringLiteral("The answer is on its way \u2014 this server sends it whole, once it is written.");
    static bool isUser(const ChatMessage& message) { return message.role == Role::user; }
};

} // namespace vivirov
