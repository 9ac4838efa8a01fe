/*
 * Builds the engine cockpit's texts from one SwarmFigures snapshot. The title comes from the
 * loaded model's name, the rate has one decimal, and six labeled rows follow in a fixed order. The
 * status reads the measuring text while the swarm test runs and the swarm's own status otherwise.
 */
#include "VivirovVizivurad/Core/Activity/CockpitFigures.h"

namespace vivirov {
namespace {

const QString kDash = QStringLiteral("\u2014");

} // namespace

CockpitFigures CockpitFigures::from(const SwarmFigures& s, const QString& loadedModel) {
    CockpitFigures f;
    // An empty model name means no engine holds a model, so the title says none is running.
    f.title = loadedModel.isEmpty() ? QString::fromUtf8(noEngine) : QStringLiteral("ENGINE LIVE \u00B7 ") + loadedModel;
    f.tps = QString::asprintf("%.1f", s.tps);
    // The paging figures are the paging test's (its own simulated agents):
    // they mean nothing until it has succeeded.
    const bool ran = s.diagnosticRan;
    // The five paging rows show a dash until the test has run. The blob row also needs a positive
    // size, so a reported 0 MB still shows the dash, while 1.5 gives "1.50 MB". Process RAM, the
    // last row, is always formatted.
    f.rows = {{
        {QStringLiteral("externaldrive.fill"), QStringLiteral("KIVI BLOB"),
         ran && s.blobMB > 0 ? QString::asprintf("%.2f MB", s.blobMB) : kDash},
        {QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("AGENTS"),
         ran ? QStringLiteral("%1 \u00B7 %2 resident").arg(s.nAgents).arg(s.residentSlots) : kDash},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("FLUSHES"),
         ran ? QString::number(s.flushed) : kDash},
        {QStringLiteral("arrow.up.arrow.down"), QStringLiteral("SWAPPED"),
         ran ? QString::asprintf("%.0f MB", s.swappedMB) : kDash},
        {QStringLiteral("timer"), QStringLiteral("I/O WAIT"), ran ? QString::asprintf("%.2f %%", s.ioWaitPct) : kDash},
        {QStringLiteral("memorychip"), QStringLiteral("PROC RAM"), QString::asprintf("%.0f MB", s.ramMB)},
    }};
    f.status = s.isRunning ? QString::fromUtf8(measuring) : s.status;
    return f;
}

} // namespace vivirov
