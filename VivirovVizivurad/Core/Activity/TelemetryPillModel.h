#pragma once
#include <QString>

namespace vivirov {

// What the telemetry pill reads of the swarm at one moment.
struct TelemetryReading {
    bool diagnosticRan = false;
    bool isRunning = false;
    int residentSlots = 0;
    int nAgents = 0;
    double ioWaitPct = 0;
    double tps = 0;
};

// The pill's words and its dot colour, without a window.
namespace TelemetryPillModel {

enum class DotTone { cyan, gold, secondary };

// The live figures once the diagnostic has run: "R/N slots", "38% I/O" and,
// only while tokens flow, "12 tok/s"; before that one idle line.
struct Text {
    QString cacheSlots;  // "paging test 3/12 slots"; empty before the diagnostic has run
    QString io;
    QString rate;   // empty while no tokens flow
    QString idle;   // "engine warming…" or "telemetry idle"; empty once live
};

Text text(const TelemetryReading& reading);
// The token rate first, so a cyan dot can sit beside "telemetry idle".
DotTone dotTone(const TelemetryReading& reading);
// Whole numbers whatever the locale: 37.6 → "38".
QString wholeNumber(double value);

} // namespace TelemetryPillModel
} // namespace vivirov
