/*
 * Formats engine telemetry for the inspector panels. from() fills every text from one telemetry
 * snapshot plus the swap figure, while the two helpers derive the model's file name and the orb's
 * state.
 */
#include "VivirovVizivurad/Core/Activity/InspectorFigures.h"

namespace vivirov {

InspectorFigures InspectorFigures::from(const VizivuradEngine::Telemetry& engine, double swappedMB) {
    // The braces fill the struct's members in declaration order, so reordering those members
    // changes which text lands in which field.
    return {QString::number(engine.matrixSgHits),
            QString::number(engine.matrixSgMisses),
            // Measured only once a batch has run.
            engine.lastBatchTPS > 0 ? QString::asprintf("%.1f", engine.lastBatchTPS) : QStringLiteral("\u2014"),
            QString::asprintf("%.0f", swappedMB),
            label(engine.generationPhase),
            modelFileName(engine.activeModelPath),
            engine.lastBatchStatus};
}

QString InspectorFigures::modelFileName(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // A path without a slash is returned whole.
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

OrbState InspectorFigures::orbState(bool streaming, double tokensPerSecond) {
    // Any positive rate counts as generating, even when the controller is not streaming.
    return streaming || tokensPerSecond > 0 ? OrbState::generating : OrbState::idle;
}

} // namespace vivirov
