/*
 * Decides whether OpenGL renders in software and slows ambient frame loops there. softwareRenderer
 * first reads any answer stored by overrideSoftware; otherwise it asks OpenGL once through
 * probeSoftware and keeps that answer for the process. frameMillis then picks the slower of the
 * wanted interval and softwareFrameMillis.
 */
#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <atomic>

#include "VivirovKit/Support/Log.h"

namespace vivirov {
namespace {

// Here -1 means "ask OpenGL"; the value is atomic, so an override stored on one thread is seen on
// another.
std::atomic<int> overridden{-1};

bool probeSoftware() {
    // Without a QGuiApplication no context is made and the answer is false; since softwareRenderer
    // caches its first probe, a call made before the application exists fixes the answer at false.
    if (!qGuiApp) return false;
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface)) return false;
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    const bool software = AmbientRate::isSoftwareName(renderer);
    if (software)
        logLine("[vivirov] software OpenGL (" + renderer.toStdString() + "): ambient animations at " +
                std::to_string(1000 / AmbientRate::softwareFrameMillis) + " frames a second");
    return software;
}

} // namespace

bool AmbientRate::isSoftwareName(const QString& renderer) {
    // This is a case-insensitive substring match, so a renderer text that merely contains one of
    // these names counts as software.
    return renderer.contains(QLatin1String("llvmpipe"), Qt::CaseInsensitive) ||
           renderer.contains(QLatin1String("softpipe"), Qt::CaseInsensitive) ||
           renderer.contains(QLatin1String("software rasterizer"), Qt::CaseInsensitive) ||
           renderer.contains(QLatin1String("swrast"), Qt::CaseInsensitive);
}

bool AmbientRate::softwareRenderer() {
    const int answer = overridden.load();
    if (answer >= 0) return answer == 1;
    static const bool software = probeSoftware();
    return software;
}

// For example, under software rendering a wanted 33 ms becomes 250 ms while a wanted 500 ms stays
// 500 ms; with hardware rendering, wanted is returned unchanged.
int AmbientRate::frameMillis(int wanted) { return softwareRenderer() ? std::max(wanted, softwareFrameMillis) : wanted; }

void AmbientRate::overrideSoftware(int answer) { overridden.store(answer); }

} // namespace vivirov
