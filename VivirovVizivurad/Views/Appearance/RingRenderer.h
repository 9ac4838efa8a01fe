#pragma once
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

namespace vivirov {

// The breathing ring's uniform block, 32 bytes as the shader reads it.
struct RingUniforms {
    float res[2] = {0, 0}; // drawable size in pixels
    float time = 0;        // seconds since the ring was made
    float entropy = 0;     // 0 to 1
    float active = 0;      // 1 while tokens flow
    float corner = 0;      // corner radius in pixels
    float line = 1;        // base line width in pixels: the backing scale
    float pad = 0;
};
static_assert(sizeof(RingUniforms) == 32);

// The breathing ring's pixels: a rounded outline one pixel inside the view
// with a glow, a breath and a circling highlight. `ringPixel` is the shader's
// maths on the CPU, the reference the GL renderer is checked against.
class RingRenderer {
public:
    // The uniforms for a view: entropy clamped to [0, 1], active while the
    // token rate is above 0, corner and line scaled by the backing scale.
    static RingUniforms uniforms(double width, double height, double scale, double seconds, double pseudoEntropy,
                                 double tps, double cornerRadius);

    // Premultiplied RGBA in 0..1 at pixel position `x`, `y` (pixel centres at
    // .5, y growing downward from the top edge).
    static std::array<float, 4> ringPixel(const RingUniforms& u, float x, float y);

    // The GLSL of the full-view triangle and of the ring.
    static const char* vertexShader();
    static const char* fragmentShader();
    // Printed once when the shader does not build.
    static QString failureLine(const QString& error);
};

} // namespace vivirov
