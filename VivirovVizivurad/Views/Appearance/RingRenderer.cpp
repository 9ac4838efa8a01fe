/*
 * Computes the breathing ring twice: as CPU maths in ringPixel, and as GLSL doing the same per
 * fragment, both fed by one RingUniforms. Each pixel starts from its signed distance to a rounded
 * rectangle. A thin stroke sits where that distance is near zero, with an exponential glow falling
 * off from it, a breath from a sine of time and a highlight swept around the centre. Entropy
 * widens, speeds and tints all of them.
 */
#include "VivirovVizivurad/Views/Appearance/RingRenderer.h"

#include <algorithm>
#include <cmath>

namespace vivirov {
namespace {

float smoothstep(float edge0, float edge1, float x) {
    // Hermite ease: 0 at or below edge0, 1 at or above edge1; with edges 0 and 0.5, x = 0.25 gives
    // 0.5.
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

} // namespace

RingUniforms RingRenderer::uniforms(double width, double height, double scale, double seconds,
                                    double pseudoEntropy, double tps, double cornerRadius) {
    RingUniforms u;
    u.res[0] = float(width * scale);
    u.res[1] = float(height * scale);
    u.time = float(seconds);
    // A NaN would pass through clamp unchanged, so it maps to 0 first.
    u.entropy = float(std::clamp(std::isnan(pseudoEntropy) ? 0.0 : pseudoEntropy, 0.0, 1.0));
    u.active = tps > 0 ? 1.0f : 0.0f;
    u.corner = float(cornerRadius * scale);
    u.line = float(scale);
    return u;
}

std::array<float, 4> RingRenderer::ringPixel(const RingUniforms& u, float x, float y) {
    const float px = x - 0.5f * u.res[0], py = y - 0.5f * u.res[1];
    // Half extents one pixel short of the view's, so the outline runs one pixel inside the edge.
    const float bx = 0.5f * u.res[0] - 1, by = 0.5f * u.res[1] - 1;
    const float r = u.corner;
    const float qx = std::abs(px) - bx + r, qy = std::abs(py) - by + r;
    // Negative inside, 0 on the outline. With res 100×40, corner 8 and pixel (50, 1): px 0, py
    // −19, qx −41, qy 8, so d = 0 + 8 − 8 = 0, on the line.
    const float d = std::min(std::max(qx, qy), 0.0f) + std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) - r;
    const float ad = std::abs(d);

    const float e = std::clamp(u.entropy, 0.0f, 1.0f);
    const bool active = u.active > 0.5f;
    const float phase = 0.5f + 0.5f * std::sin(u.time * (0.6f + 2.6f * e));
    const float lw = u.line + (active ? e * 2.4f * phase : 0.0f);
    // 1 on the outline, 0 at lw pixels from it; the width is kept to at least 0.5 so smoothstep
    // never divides by zero.
    const float stroke = 1 - smoothstep(0, std::max(lw, 0.5f), ad);
    const float glow = std::exp(-ad / (6 + 18 * e)) * (active ? 0.6f : 0.18f);

    const float angle = std::atan2(py, px);
    const float sweep = 0.5f + 0.5f * std::sin(angle - u.time * (0.3f + 2.2f * e));
    const float intensity = (stroke + glow) * (0.55f + 0.45f * sweep);
    const float mixing = e * (0.5f + 0.5f * sweep);
    // Linear blend from the calm colour towards the entropy colour, the same as the shader's mix.
    const float red = 0.31f + (0.58f - 0.31f) * mixing;
    const float green = 0.78f + (0.30f - 0.78f) * mixing;
    const float blue = 0.92f + (0.96f - 0.92f) * mixing;
    const float base = active ? 0.30f + 0.50f * phase : 0.10f;
    const float a = std::clamp(intensity * base, 0.0f, 1.0f);
    return {red * a, green * a, blue * a, a};
}

const char* RingRenderer::vertexShader() {
    return R"(#version 330 core
void main() {
    // One triangle over the whole view, from the vertex id alone.
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";
}

const char* RingRenderer::fragmentShader() {
    return R"(#version 330 core
uniform vec2 res;
uniform float time;
uniform float entropy;
uniform float flowing;
uniform float corner;
uniform float lineWidth;
out vec4 colour;
void main() {
    // GL counts rows from the bottom; the ring's maths counts them from the
    // top, or the highlight would circle the other way.
    vec2 f = vec2(gl_FragCoord.x, res.y - gl_FragCoord.y);
    vec2 p = f - 0.5 * res;
    vec2 b = 0.5 * res - 1.0;
    vec2 q = abs(p) - b + corner;
    float d = min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - corner;
    float ad = abs(d);
    float e = clamp(entropy, 0.0, 1.0);
    bool on = flowing > 0.5;
    float phase = 0.5 + 0.5 * sin(time * (0.6 + 2.6 * e));
    float lw = lineWidth + (on ? e * 2.4 * phase : 0.0);
    float stroke = 1.0 - smoothstep(0.0, max(lw, 0.5), ad);
    float glow = exp(-ad / (6.0 + 18.0 * e)) * (on ? 0.6 : 0.18);
    float sweep = 0.5 + 0.5 * sin(atan(p.y, p.x) - time * (0.3 + 2.2 * e));
    float intensity = (stroke + glow) * (0.55 + 0.45 * sweep);
    vec3 c = mix(vec3(0.31, 0.78, 0.92), vec3(0.58, 0.30, 0.96), e * (0.5 + 0.5 * sweep));
    float base = on ? 0.30 + 0.50 * phase : 0.10;
    float a = clamp(intensity * base, 0.0, 1.0);
    colour = vec4(c * a, a);
}
)";
}

QString RingRenderer::failureLine(const QString& error) {
    return QStringLiteral("[vivirov] OpenGLBreathingRing init failed: ") + error;
}

} // namespace vivirov
