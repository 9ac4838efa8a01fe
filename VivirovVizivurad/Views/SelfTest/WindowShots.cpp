/*
 * Takes screenshots of the app's own windows for scripted runs, driven by environment variables
 * read through HookEnvironment and timed by HookScheduler. Both paths grab the front window with
 * captureFront and encode it with pngOf. The single shot goes through shoot, which logs its result
 * and can end the process. The series reschedules itself and writes numbered frames without
 * logging.
 */
#include "VivirovVizivurad/Views/SelfTest/WindowShots.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QMainWindow>
#include <QSaveFile>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "VivirovKit/Support/Log.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/SelfTest/HookEnvironment.h"
#include "VivirovVizivurad/Core/SelfTest/HookScheduler.h"

namespace vivirov {

namespace {

constexpr double kDefaultDelay = 3.0;
constexpr double kSeriesInterval = 2.0;
constexpr long long kDefaultSeriesMax = 600;

// Encodes into memory first, so a failed or empty encode is caught before any file is touched.
std::optional<QByteArray> pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

// Replaces the file; the error text when that fails.
std::optional<std::string> writeFile(const std::string& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file whole.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
    if (file.write(bytes) != bytes.size() || !file.commit()) return file.errorString().toStdString();
    return std::nullopt;
}

std::string colour(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

void shoot(const std::string& path, bool exitAfter, const WindowShots::Exit& exit) {
    auto fail = [&](const std::string& why) {
        logLine("SHOT_FAIL " + why);
        if (exitAfter) exit(1);
    };
    const auto image = WindowShots::captureFront();
    // Each failure names its stage in the SHOT_FAIL line, so a missing window and a null image are
    // told apart.
    if (!image) return fail("no window");
    if (image->isNull()) return fail("no bitmap rep");
    const auto png = pngOf(*image);
    if (!png) return fail("png encode");
    if (auto error = writeFile(path, *png)) {
        // A write failure still logs the theme probe, so the theme can be checked without the
        // file.
        logLine("SHOT_FAIL write " + *error);
        logLine(WindowShots::themeProbeLine());
        if (exitAfter) exit(1);
        return;
    }
    logLine("SHOT_SAVED " + path);
    logLine(WindowShots::themeProbeLine());
    if (exitAfter) exit(0);
}

} // namespace

std::optional<QImage> WindowShots::captureFront() {
    QWidget* chosen = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        // The first visible main window wins at once; otherwise the first visible top-level in
        // Qt's list is kept.
        if (qobject_cast<QMainWindow*>(w)) {
            chosen = w;
            break;
        }
        if (!chosen) chosen = w;
    }
    if (!chosen) return std::nullopt;
    return chosen->grab().toImage();
}

std::string WindowShots::themeProbeLine() {
    const ThemePalette& p = ThemeSnapshot::palette;
    return "THEME_PROBE theme=" + rawValue(Appearance::shared().theme()).toStdString() +
           " palette=ThemePalette(cyan: " + colour(p.cyan) + ", orange: " + colour(p.orange) + ", ink: " +
           colour(p.ink) + ", gold: " + colour(p.gold) + ", violet: " + colour(p.violet) + ", crimson: " +
           colour(p.crimson) + ", crimsonDeep: " + colour(p.crimsonDeep) + ")";
}

std::string WindowShots::framePath(const std::string& folder, long long n) {
    char name[32];
    // n = 7 gives /frame_0007.png; numbers past 9999 just widen, for example /frame_12345.png.
    std::snprintf(name, sizeof name, "/frame_%04lld.png", n);
    return folder + name;
}

void WindowShots::scheduleQAShot(const HookEnvironment& environment, HookScheduler& scheduler, Exit exit) {
    if (!environment.isSet("VIVIROV_SHOT")) return;
    const std::string path = environment.text("VIVIROV_SHOT");
    const bool exitAfter = environment.isOne("VIVIROV_SHOT_EXIT");
    // The default ends with _exit, which skips atexit handlers and static destructors.
    if (!exit) exit = [](int status) { ::_exit(status); };
    scheduler.after(environment.seconds("VIVIROV_SHOT_DELAY", kDefaultDelay),
                    [path, exitAfter, exit] { shoot(path, exitAfter, exit); });
}

void WindowShots::startQAShotSeries(const HookEnvironment& environment, HookScheduler& scheduler) {
    if (!environment.isSet("VIVIROV_SHOT_SERIES")) return;
    const std::string folder = environment.text("VIVIROV_SHOT_SERIES");
    QDir().mkpath(QString::fromStdString(folder)); // a failure shows as frames that are not written
    const long long maxFrames = environment.integer("VIVIROV_SHOT_SERIES_MAX", kDefaultSeriesMax);
    auto counter = std::make_shared<long long>(0);
    auto tick = std::make_shared<std::function<void()>>();
    // The pending job holds the chain; the chain holds itself only weakly.
    *tick = [&scheduler, folder, maxFrames, counter, weak = std::weak_ptr<std::function<void()>>(tick)] {
        const long long n = ++*counter;
        // With the default 600 frames, ticks fall at 2, 4, … 1200 s; the 601st tick returns
        // without rescheduling, which ends the chain.
        if (n > maxFrames) return;
        if (auto image = captureFront())
            if (auto png = pngOf(*image)) writeFile(framePath(folder, n), *png);
        if (auto self = weak.lock()) scheduler.after(kSeriesInterval, [self] { (*self)(); });
    };
    scheduler.after(kSeriesInterval, [tick] { (*tick)(); });
}

} // namespace vivirov
