#include "VivirovVizivurad/Core/Activity/TelemetryPillModel.h"

#include <cmath>

namespace vivirov::TelemetryPillModel {

QString wholeNumber(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    return QString::number(static_cast<long long>(std::llround(value)));
}

Text text(const TelemetryReading& reading) {
    Text out;
    if (!reading.diagnosticRan) {
        out.idle = reading.isRunning ? QStringLiteral("engine warming\u2026") : QStringLiteral("telemetry idle");
        return out;
    }
    // Slots and I/O are the paging test's, with its own simulated agents:
    // named as such, so they are not read as work now running.
    out.cacheSlots = QStringLiteral("paging test %1/%2 slots").arg(reading.residentSlots).arg(reading.nAgents);
    out.io = wholeNumber(reading.ioWaitPct) + QStringLiteral("% I/O");
    if (reading.tps > 0) out.rate = wholeNumber(reading.tps) + QStringLiteral(" tok/s");
    return out;
}

DotTone dotTone(const TelemetryReading& reading) {
    if (reading.tps > 0) return DotTone::cyan;
    if (reading.diagnosticRan) return DotTone::gold;
    return DotTone::secondary;
}

} // namespace vivirov::TelemetryPillModel
