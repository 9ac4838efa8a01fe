#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Models/DownloadState.h"

// How the model library shows downloads: the figures of a progress bar or
// ring, the control a catalogue row offers, and which downloads still run.
namespace vivirov::DownloadPresentation {

// received ÷ total capped at 1; 0 while the size is unknown (total below 1).
double fraction(const DownloadState& state);
// The fraction as a whole percentage, truncated: never above 100.
int64_t percent(const DownloadState& state);
// Seconds left at the current rate; 0 (shown as "—") when the rate is 100 B/s
// or less or nothing is left.
double etaSeconds(const DownloadState& state);
// The last non-empty piece of "<org>/<repo>/<file>"; an id without one is
// returned as it is.
std::string shortName(const std::string& id);

bool isRunning(const DownloadState& state);
// The running downloads, sorted by id.
std::vector<DownloadState> running(const std::map<std::string, DownloadState>& states);
size_t activeCount(const std::map<std::string, DownloadState>& states);

enum class Control { cancel, onDisk, download };
// What a catalogue row offers. A finished download whose file has since been
// deleted offers "Download" again, like a model never fetched.
Control control(const DownloadState* state, bool onDisk);

} // namespace vivirov::DownloadPresentation
