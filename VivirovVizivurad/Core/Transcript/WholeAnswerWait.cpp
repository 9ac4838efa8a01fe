/*
 * Builds the footer line for a round that waits on a whole answer: the round, the server's
 * progress when known, and the time waited as ServerProgressWatch formats it.
 */
#include "VivirovVizivurad/Core/Transcript/WholeAnswerWait.h"

#include "VivirovKit/Providers/ServerProgressWatch.h"

namespace vivirov {

QString WholeAnswerWait::line(uint64_t nowNanos) const {
    if (!waiting) return {};
    // A start later than `now` counts as zero seconds waited.
    const double elapsed = nowNanos > sinceNanos ? double(nowNanos - sinceNanos) / 1e9 : 0;
    QString text = QStringLiteral("Round %1 \u00B7 waiting for the whole answer").arg(round);
    if (!progress.empty()) text += QStringLiteral(" \u00B7 ") + QString::fromStdString(progress);
    return text + QStringLiteral(" \u00B7 ") + QString::fromStdString(ServerProgressWatch::elapsedText(elapsed));
}

} // namespace vivirov
