#include "VivirovVizivurad/Core/Transcript/BubbleContent.h"

#include <algorithm>

#include "VivirovKit/Agentic/ToolCallTextForms.h"

namespace vivirov {

namespace {

// The start of a long text, cut at a character boundary.
std::string_view shownStart(const std::string& text) {
    if (text.size() <= BubbleContent::maxShownBytes) return text;
    size_t end = BubbleContent::maxShownBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string_view(text).substr(0, end);
}

// Where a streaming text's tail begins: a multiple of the step, at least
// half the shown bytes before the end, moved on to the next character and,
// when one comes soon, to the next line. It depends only on bytes that no
// longer change, so it stays put until the text grows past the next step.
size_t tailStart(const std::string& text) {
    constexpr size_t window = BubbleContent::maxShownBytes / 2, step = BubbleContent::maxShownBytes / 2;
    size_t start = (text.size() - window) / step * step;
    const size_t line = text.find('\n', start);
    if (line != std::string::npos && line - start < 4096) return line + 1;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return start;
}

QString withSizeNote(QString shown, size_t wholeBytes) {
    if (wholeBytes <= BubbleContent::maxShownBytes) return shown;
    return shown + QStringLiteral("\n\n\u2026 shown in part: %1 MB in all")
                       .arg(QString::number(double(wholeBytes) / (1 << 20), 'f', 1));
}

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace

std::string_view BubbleContent::excerpt(const std::string& text, bool streaming) {
    if (text.size() <= maxShownBytes) return text;
    return streaming ? std::string_view(text).substr(tailStart(text)) : shownStart(text);
}

BubbleContent BubbleContent::of(const ChatMessage& message, bool streaming, bool comesWhole, size_t wholeBytes) {
    if (message.role == Role::toolCall) return {Renderer::toolRow, {}};
    const size_t whole = std::max(wholeBytes, message.content.size());
    // A text longer than its message's is already the excerpt.
    const bool excerpted = whole > message.content.size();
    if (message.role == Role::assistant) {
        if (streaming && whole > maxShownBytes) {
            const std::string_view tail = excerpted ? std::string_view(message.content) : excerpt(message.content, true);
            return {Renderer::streaming, tailLead + fromUtf8(ToolCallTextForms::withoutEnvelopes(tail))};
        }
        const std::string_view start = excerpted ? std::string_view(message.content) : shownStart(message.content);
        // A call the model wrote into its answer shows as its tool row, never as raw text.
        const QString content = withSizeNote(fromUtf8(ToolCallTextForms::withoutEnvelopes(start)), whole);
        if (streaming && content.isEmpty() && comesWhole) return {Renderer::streaming, onItsWay};
        if (streaming) return {Renderer::streaming, content};
        if (content.contains(QLatin1Char('/'))) return {Renderer::fileCitation, content};
        if (content.isEmpty()) return {Renderer::markdown, QStringLiteral("\u2026")};
        return {Renderer::markdown, content};
    }
    const std::string_view start = excerpted ? std::string_view(message.content) : shownStart(message.content);
    return {Renderer::markdown, withSizeNote(fromUtf8(start), whole)};
}

} // namespace vivirov
