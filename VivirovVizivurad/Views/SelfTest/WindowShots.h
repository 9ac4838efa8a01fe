#pragma once
#include <QImage>

#include <functional>
#include <optional>
#include <string>

namespace vivirov {

class HookEnvironment;
class HookScheduler;

// Pictures of the app's window for scripted checks: one screenshot a few
// seconds after start-up with a probe of the active theme, and a numbered
// series every two seconds. The window draws itself into the image (no
// capture of the screen). GUI thread only.
class WindowShots {
public:
    // How a shot that is asked to end the process ends it; tests record it.
    using Exit = std::function<void(int status)>;

    // The first visible top-level window, main windows first; none when no
    // window shows.
    static std::optional<QImage> captureFront();

    // With VIVIROV_SHOT set: after VIVIROV_SHOT_DELAY seconds (3.0), writes
    // the PNG and "SHOT_SAVED <path>" and the theme probe, or a "SHOT_FAIL "
    // line. With VIVIROV_SHOT_EXIT "1" the process then ends: 0 after a
    // saved shot, 1 after any failure (a script waiting for the exit never
    // hangs, and a failure never reads as success).
    static void scheduleQAShot(const HookEnvironment& environment, HookScheduler& scheduler, Exit exit = {});
    // With VIVIROV_SHOT_SERIES set: frame_0001.png … every 2 s into that
    // folder, up to VIVIROV_SHOT_SERIES_MAX (600) frames; failures are silent.
    static void startQAShotSeries(const HookEnvironment& environment, HookScheduler& scheduler);

    // "THEME_PROBE theme=<raw> palette=ThemePalette(cyan: #…, …, crimsonDeep: #…)".
    static std::string themeProbeLine();
    // "<folder>/frame_%04d.png".
    static std::string framePath(const std::string& folder, long long n);
};

} // namespace vivirov
