/*
 * Maps each AgentMode to its stored raw text, visible label, symbol name, accessibility hint and
 * theme color, one switch per property. fromRaw inverts rawValue by scanning allCases. A mode
 * added to the enum therefore needs a case in every switch and an entry in allCases, or it has no
 * raw text and fromRaw cannot return it.
 */
#include "VivirovVizivurad/Core/Composer/AgentModeInfo.h"

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {

std::string AgentModeInfo::rawValue(AgentMode mode) {
    switch (mode) {
    case AgentMode::ask: return "ask";
    case AgentMode::agent: return "agent";
    case AgentMode::plan: return "plan";
    }
    // Only a value outside the three enumerators gets here, and it gets empty text.
    return {};
}

std::optional<AgentMode> AgentModeInfo::fromRaw(std::string_view raw) {
    // A linear scan over the three modes with an exact comparison, so "Ask" or " ask" yields
    // nullopt.
    for (AgentMode mode : allCases)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

QString AgentModeInfo::label(AgentMode mode) {
    switch (mode) {
    case AgentMode::ask: return QStringLiteral("Ask");
    case AgentMode::agent: return QStringLiteral("Agent");
    case AgentMode::plan: return QStringLiteral("Plan");
    }
    return {};
}

QString AgentModeInfo::symbol(AgentMode mode) {
    switch (mode) {
    case AgentMode::ask: return QStringLiteral("bubble.left.and.bubble.right");
    case AgentMode::agent: return QStringLiteral("bolt.horizontal.fill");
    case AgentMode::plan: return QStringLiteral("list.clipboard");
    }
    return {};
}

QString AgentModeInfo::hint(AgentMode mode) {
    switch (mode) {
    case AgentMode::ask: return QStringLiteral("Single response, no tools");
    case AgentMode::agent: return QStringLiteral("Autonomous loop with tool use");
    case AgentMode::plan: return QStringLiteral("Read-only analysis, no writes");
    }
    return {};
}

QColor AgentModeInfo::color(AgentMode mode) {
    switch (mode) {
    // The palette is read at each call, so a theme change shows on the next call.
    case AgentMode::ask: return ThemeSnapshot::palette.cyan;
    case AgentMode::agent: return ThemeSnapshot::palette.orange;
    case AgentMode::plan: return ThemeSnapshot::palette.gold;
    }
    return {};
}

} // namespace vivirov
