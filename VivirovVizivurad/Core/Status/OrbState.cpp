/*
 * Gives each orb state a raw name, a spoken label and a palette colour. Parsing goes through the
 * list of all states and compares each state's raw name, so one switch in rawValue is the only
 * source of the names.
 */
#include "VivirovVizivurad/Core/Status/OrbState.h"

#include <array>

#include "VivirovVizivurad/Core/Look/ThemePalette.h"

namespace vivirov {

namespace {
// Lists all five states so parsing can try every raw name in turn.
constexpr std::array<OrbState, 5> allStates{OrbState::idle, OrbState::thinking, OrbState::generating,
                                            OrbState::swarmConsensus, OrbState::error};
}

QString rawValue(OrbState state) {
    switch (state) {
    case OrbState::idle: return QStringLiteral("idle");
    case OrbState::thinking: return QStringLiteral("thinking");
    case OrbState::generating: return QStringLiteral("generating");
    case OrbState::swarmConsensus: return QStringLiteral("swarmConsensus");
    case OrbState::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the five states; it gives an empty name that no raw text
    // matches.
    return {};
}

std::optional<OrbState> orbStateFromRaw(const QString& raw) {
    for (OrbState state : allStates)
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

QString spokenLabel(OrbState state) {
    // Every other state is spoken as its raw name.
    return state == OrbState::swarmConsensus ? QStringLiteral("swarm consensus") : rawValue(state);
}

QColor orbColor(OrbState state, const ThemePalette& palette) {
    switch (state) {
    case OrbState::idle: return palette.cyan;
    case OrbState::thinking: return palette.gold;
    case OrbState::generating: return palette.orange;
    case OrbState::swarmConsensus: return palette.violet;
    case OrbState::error: return palette.crimson;
    }
    // The same cyan as idle for a value outside the five states.
    return palette.cyan;
}

} // namespace vivirov
