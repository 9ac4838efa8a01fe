/*
 * Splits a finished message at every "```". Even pieces are prose and odd pieces are code, so an
 * unclosed fence still yields code. A code piece can take a language from its first line. Blank
 * prose is dropped, runs of empty code blocks collapse to one, and ids are positions in the
 * output.
 */
#include "VivirovVizivurad/Core/Markdown/Segment.h"
#include "VivirovVizivurad/Core/Markdown/TextTrim.h"

#include <QStringList>

namespace vivirov {

namespace {
constexpr qsizetype maxLanguageLength = 24;

} // namespace

std::vector<Segment> Segment::parse(const QString& text) {
    std::vector<Segment> out;
    const QStringList pieces = text.split(QStringLiteral("```"));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        if (i % 2 == 1) {
            std::optional<QString> lang;
            QString code = piece;
            const qsizetype feed = piece.indexOf(u'\n');
            if (feed >= 0) {
                const QString first = trimSpacesAndTabs(QStringView(piece).first(feed)).toString();
                // "python\nx" gives language "python" and code "x". A first line with a space or
                // over 24 units stays in the code.
                if (!first.isEmpty() && first.size() <= maxLanguageLength && !first.contains(u' ')) {
                    lang = first;
                    code = piece.sliced(feed + 1);
                }
            }
            // Only one line feed goes, the one just before the closing fence.
            if (code.endsWith(u'\n')) code.chop(1);
            // A long run of backticks is a row of empty blocks: one of them
            // shows it, not a tall stack of empty boxes.
            const bool empty = code.isEmpty() && !lang;
            if (empty && !out.empty() && out.back().kind == Kind::code && out.back().text.isEmpty() && !out.back().lang)
                continue;
            out.push_back(Segment{int(out.size()), Kind::code, code, lang});
        } else if (!piece.trimmed().isEmpty()) {
            out.push_back(Segment{int(out.size()), Kind::prose, piece, std::nullopt});
        }
    }
    // A text that is blank or only whitespace still gives one prose segment holding all of it.
    if (out.empty()) out.push_back(Segment{0, Kind::prose, text, std::nullopt});
    return out;
}

} // namespace vivirov
