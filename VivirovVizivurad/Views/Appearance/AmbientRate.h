#pragma once
#include <QString>

namespace vivirov {

// How often ambient loops draw: the decoration that moves while nothing
// happens (status orb, living avatar, brand mark, breathing ring, dot grid).
// On a software OpenGL renderer every frame of a window that holds a GL view
// is composed by the processor, so there they run at `softwareFrameMillis`
// (4 frames a second) instead of their own rate.
class AmbientRate {
public:
    static constexpr int softwareFrameMillis = 250;

    // Whether the renderer is a software one (asked of OpenGL once; no
    // OpenGL at all counts as not).
    static bool softwareRenderer();
    // A GL_RENDERER text that names a software rasteriser.
    static bool isSoftwareName(const QString& renderer);
    // `wanted` milliseconds per frame, or the software rate where it is slower.
    static int frameMillis(int wanted);
    // Tests decide the answer instead of the GL probe.
    static void overrideSoftware(int answer); // 1 yes, 0 no, -1 ask OpenGL
};

} // namespace vivirov
