/*
 * Builds the text placed in the chat composer when asking about the open file. compose picks
 * between a short form naming the attached file and a fenced excerpt of the selection, labelled
 * with its line span and tagged with the language. Long excerpts are cut at grapheme-cluster
 * boundaries, so no user-perceived character is split.
 */
#include "VivirovVizivurad/Core/Code/CodeAskMessage.h"

#include <QTextBoundaryFinder>

namespace vivirov::CodeAskMessage {
namespace {

// The first `limit` grapheme clusters, or none when the text has no more.
std::optional<QString> truncated(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int clusters = 0;
    while (finder.toNextBoundary() != -1) {
        if (++clusters == limit) {
            const qsizetype end = finder.position();
            // When the limit-th boundary is the text's end, the text has exactly limit clusters
            // and is not cut; a text with fewer never reaches the limit and falls through to none.
            if (end >= text.size()) return std::nullopt;
            return text.left(end);
        }
    }
    return std::nullopt;
}

} // namespace

QString fenceTag(CodeLanguage language) {
    return language == CodeLanguage::plain ? QString() : QString::fromStdString(CodeLanguages::rawValue(language));
}

QString placeLabel(const std::optional<std::pair<int, int>>& span) {
    if (!span) return QStringLiteral("selection");
    if (span->first == span->second) return QStringLiteral("line ") + QString::number(span->first);
    return QStringLiteral("lines ") + QString::number(span->first) + QChar(0x2013) + QString::number(span->second);
}

QString compose(const QString& fileName, CodeLanguage language, const std::optional<QString>& selection,
                const std::optional<std::pair<int, int>>& span) {
    if (!selection || selection->isEmpty())
        return QStringLiteral("Looking at `") + fileName + QStringLiteral("` (attached) \u2014 ");
    QString excerpt = *selection;
    // Past the limit, the excerpt keeps its first kExcerptLimit clusters, followed by a new line
    // and an ellipsis.
    if (auto cut = truncated(excerpt, kExcerptLimit)) excerpt = *cut + QStringLiteral("\n\u2026");
    return QStringLiteral("Looking at `") + fileName + QStringLiteral("` (") + placeLabel(span) +
           QStringLiteral("):\n```") + fenceTag(language) + u'\n' + excerpt + QStringLiteral("\n```\n\n");
}

} // namespace vivirov::CodeAskMessage
