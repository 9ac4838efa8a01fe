#pragma once
#include <QColor>
#include <QString>
#include <optional>

namespace vivirov {

struct ThemePalette;

// The status orb's states, as the telemetry dashboard draws them.
enum class OrbState { idle, thinking, generating, swarmConsensus, error };

// "idle", "thinking", "generating", "swarmConsensus", "error".
QString rawValue(OrbState state);
// Exactly one of the raw values, compared case-sensitively; else none.
std::optional<OrbState> orbStateFromRaw(const QString& raw);
// What a screen reader says: "swarm consensus" for the consensus state.
QString spokenLabel(OrbState state);
// The palette role the orb is drawn in: cyan, gold, orange, violet, crimson.
QColor orbColor(OrbState state, const ThemePalette& palette);

} // namespace vivirov
