#include "VivirovVizivurad/ChatColumn/BubbleContent.h"

#include "VivirovKit/Agentic/ToolCallTextForms.h"

namespace vivirov {

BubbleContent BubbleContent::of(const ChatMessage& message, bool streaming) {
    if (message.role == Role::toolCall) return {Renderer::toolRow, {}};
    if (message.role == Role::assistant) {
        // A call the model wrote into its answer shows as its tool row, never as raw text.
        const QString content = QString::fromStdString(ToolCallTextForms::withoutEnvelopes(message.content));
        if (streaming) return {Renderer::streaming, content};
        if (content.contains(QLatin1Char('/'))) return {Renderer::fileCitation, content};
        if (content.isEmpty()) return {Renderer::markdown, QStringLiteral("\u2026")};
        return {Renderer::markdown, content};
    }
    return {Renderer::markdown, QString::fromStdString(message.content)};
}

} // namespace vivirov
