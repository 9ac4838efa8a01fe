#pragma once
// Values several dashboard tests share.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "VivirovKit/Agentic/AgentEvent.h"

namespace vivirov::test {

// One millisecond on the engine's nanosecond clock.
inline constexpr uint64_t ms = 1'000'000;

// What a figure shows while it has no value.
inline const QString dash = QStringLiteral("\u2014");

inline AgentEvent started(std::string model, std::optional<std::string> source = std::nullopt) {
    return {AgentEvent::TurnStarted{std::move(model), std::move(source)}};
}

} // namespace vivirov::test
