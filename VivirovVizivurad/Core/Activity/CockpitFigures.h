#pragma once
#include <QString>

#include <array>

#include "VivirovVizivurad/Core/Activity/SwarmFigures.h"

namespace vivirov {

// Every text of the engine cockpit, from the swarm's numbers and the model
// the app's engine holds.
struct CockpitFigures {
    struct Row {
        QString symbol;
        QString label;
        QString value;
    };
    static constexpr const char* noEngine = "NO ENGINE RUNNING";
    static constexpr const char* rateCaption = "tokens / s \u00B7 measured";
    static constexpr const char* measuring = "measuring swarm paging\u2026";

    QString title;           // "ENGINE LIVE · model.gguf", or "NO ENGINE RUNNING"
    QString tps;             // "12.3"
    std::array<Row, 6> rows; // KIVI BLOB, AGENTS, FLUSHES, SWAPPED, I/O WAIT, PROC RAM
    QString status;

    // `loadedModel`: the file name of the model the app's engine holds, or empty.
    static CockpitFigures from(const SwarmFigures& swarm, const QString& loadedModel = {});
};

} // namespace vivirov
