/*
 * Pure functions over DownloadState that give the figures a progress bar shows, the short label of
 * an id, which downloads still run, and the control a catalogue row offers.
 */
#include "VivirovVizivurad/Core/Models/DownloadPresentation.h"

#include <algorithm>
#include <cmath>

namespace vivirov::DownloadPresentation {

double fraction(const DownloadState& state) {
    // An unknown size (total 0) gives 0 instead of dividing by zero.
    if (state.total < 1) return 0;
    return std::min(double(state.received) / double(state.total), 1.0);
}

// Truncates, so 0.999 shows as 99.
int64_t percent(const DownloadState& state) { return int64_t(fraction(state) * 100); }

double etaSeconds(const DownloadState& state) {
    // The negated test also sends NaN rates to 0.
    if (!(state.bytesPerSec > 100) || state.received >= state.total) return 0;
    return double(state.total - state.received) / state.bytesPerSec;
}

std::string shortName(const std::string& id) {
    std::string last;
    size_t start = 0;
    // The bound is <= so that the piece after the final slash is visited. Empty pieces are
    // skipped: "a/b/" gives "b".
    while (start <= id.size()) {
        const size_t slash = std::min(id.find('/', start), id.size());
        if (slash > start) last = id.substr(start, slash - start);
        start = slash + 1;
    }
    return last.empty() ? id : last;
}

bool isRunning(const DownloadState& state) { return !state.finished && !state.failed; }

std::vector<DownloadState> running(const std::map<std::string, DownloadState>& states) {
    std::vector<DownloadState> out;
    for (const auto& [id, state] : states) // a std::map walks its ids in order
        if (isRunning(state)) out.push_back(state);
    return out;
}

size_t activeCount(const std::map<std::string, DownloadState>& states) {
    return size_t(std::count_if(states.begin(), states.end(), [](const auto& entry) { return isRunning(entry.second); }));
}

Control control(const DownloadState* state, bool onDisk) {
    // A running download offers cancel even when its file is already on disk.
    if (state && isRunning(*state)) return Control::cancel;
    return onDisk ? Control::onDisk : Control::download;
}

} // namespace vivirov::DownloadPresentation
