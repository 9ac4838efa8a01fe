/*
 * Reads the proof and auto-prompt settings from the environment and formats a one-line verdict on
 * an answer. line() joins the result of passes(), which looks for a fixed word, with an excerpt
 * that firstGraphemes() cuts at grapheme boundaries, so a character made of several code units is
 * never split.
 */
#include "VivirovVizivurad/Core/Console/RuzorAvirProof.h"

#include <QTextBoundaryFinder>
#include <QtGlobal>

namespace vivirov::RuzorAvirProof {

QString Request::prompt() const {
    return autoPrompt && !autoPrompt->isEmpty() ? *autoPrompt : QString::fromUtf8(defaultPrompt);
}

Request fromEnvironment() {
    Request r;
    r.proof = qEnvironmentVariable("VIVIROV_RUZORAVIR_PROOF") == QLatin1String("1");
    // A variable that is set but empty still fills autoPrompt with an empty string; prompt() and
    // sends() treat that the same as unset.
    if (qEnvironmentVariableIsSet("VIVIROV_RUZORAVIR_AUTOPROMPT"))
        r.autoPrompt = qEnvironmentVariable("VIVIROV_RUZORAVIR_AUTOPROMPT");
    return r;
}

bool passes(const QString& answer) { return answer.contains(QLatin1String("Paris"), Qt::CaseSensitive); }

QString firstGraphemes(const QString& text, int graphemes) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < graphemes) {
        const qsizetype next = finder.toNextBoundary();
        // When the text has fewer graphemes than asked, the whole text comes back, e.g. "abc" with
        // 140 gives "abc".
        if (next < 0) return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

QString line(const QString& answer, const QString& status) {
    QString excerpt = firstGraphemes(answer, excerptGraphemes);
    // Only line feeds become blanks, so the verdict stays on one line.
    excerpt.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("[ruzoravir-proof] ") + (passes(answer) ? QStringLiteral("PASS") : QStringLiteral("FAIL")) +
           QStringLiteral(" \u2014 '") + excerpt + QStringLiteral("' \u00B7 ") + status + QLatin1Char('\n');
}

} // namespace vivirov::RuzorAvirProof
