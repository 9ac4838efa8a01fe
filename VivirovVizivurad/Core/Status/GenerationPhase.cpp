/*
 * Converts generation phases to and from their raw names through one table, indexed by the enum's
 * value.
 */
#include "VivirovVizivurad/Core/Status/GenerationPhase.h"

namespace vivirov {

namespace {
constexpr const char* raws[] = {"idle", "thinking", "generating", "error"};
}

QString rawValue(GenerationPhase phase) { return QString::fromLatin1(raws[int(phase)]); }
QString label(GenerationPhase phase) { return rawValue(phase).toUpper(); }

std::optional<GenerationPhase> generationPhaseFromRaw(const QString& raw) {
    // Four is the table's length; each index is also the matching enum value.
    for (int i = 0; i < 4; ++i)
        if (raw == QLatin1String(raws[i])) return GenerationPhase(i);
    return std::nullopt;
}

} // namespace vivirov
