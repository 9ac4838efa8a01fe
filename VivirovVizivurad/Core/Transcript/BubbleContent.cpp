#include "VivirovVizivurad/Core/Transcript/BubbleContent.h"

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

QString withSizeNote(QString shown, const std::string& whole) {
    if (whole.size() <= BubbleContent::maxShownBytes) return shown;
    return shown + QStringLiteral("\n\n\u2026 shown in part: %1 MB in all")
                       .arg(QString::number(double(whole.size()) / (1 << 20), 'f', 1));
}

} // namespace

BubbleContent BubbleContent::of(const ChatMessage& message, bool streaming, bool comesWhole, const QString& progress) {
    if (message.role == Role::toolCall) return {Renderer::toolRow, {}};
    if (message.role == Role::assistant) {
        // A call the model wrote into its answer shows as its tool row, never as raw text.
        const QString content = withSizeNote(
            QString::fromStdString(ToolCallTextForms::withoutEnvelopes(shownStart(message.content))), message.content);
        if (streaming && content.isEmpty() && comesWhole)
            return {Renderer::streaming, progress.isEmpty() ? onItsWay : onItsWay + QStringLiteral("\n\n") + progress};
        if (streaming) return {Renderer::streaming, content};
        if (content.contains(QLatin1Char('/'))) return {Renderer::fileCitation, content};
        if (content.isEmpty()) return {Renderer::markdown, QStringLiteral("\u2026")};
        return {Renderer::markdown, content};
    }
    const std::string_view start = shownStart(message.content);
    return {Renderer::markdown,
            withSizeNote(QString::fromUtf8(start.data(), qsizetype(start.size())), message.content)};
}

} // namespace vivirov
