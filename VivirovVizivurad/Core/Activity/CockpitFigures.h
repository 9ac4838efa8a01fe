#pragma once
#include <QString>

#include <array>

#include "VivirovVizivurad/Core/Activity/SwarmFigures.h"

namespace vivirov {

// Every text of the engine cockpit, from the swarm's numbers.
struct CockpitFigures {
    struct Row {
        QString symbol;
        QString label;
        QString value;
    };
    static constexpr const char* title = "ENGINE LIVE \u00B7 ZERO-IPC";
    static constexpr const char* rateCaption = "tokens / s \u00B7 measured";
    static constexpr const char* measuring = "measuring swarm paging\u2026";

    QString tps;             // "12.3"
    std::array<Row, 6> rows; // KIVI BLOB, AGENTS, FLUSHES, SWAPPED, I/O WAIT, PROC RAM
    QString status;

    static CockpitFigures from(const SwarmFigures& swarm);
};

} // namespace vivirov
