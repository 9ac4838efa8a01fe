/*
 * Draws a spinning, breathing translucent sphere whose size, tilt, surface roughness and glow
 * follow the swarm's signals. `step` copies the swarm's values and the setters' inputs into
 * `inputs_`, advances `state_` through `AvatarState::step` and asks for a redraw. `prepare` builds
 * the sphere mesh once, `paintFrame` draws it with the shaders each frame, and `paintStill` paints
 * a flat approximation with QPainter when hardware OpenGL is absent. The spin angle is integrated
 * from the time since `lastFrame_`, which `visibilityChanged` resets.
 */
#include "VivirovVizivurad/Views/Appearance/LivingAvatarView.h"

#include <QMatrix4x4>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

namespace vivirov {
namespace {

// One inhale or exhale lasts 2.1 s; at the peak the sphere is 3.5 % larger.
constexpr double kBreathSeconds = 2.1;
constexpr double kBreathPeak = 1.035;

// The sphere's surface is roughened along its normals by a hash of each
// vertex's model-space position, so the roughness holds still as it spins.
const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 position;
uniform mat4 model;
uniform mat4 viewProjection;
uniform float tension;
out vec3 worldNormal;
out vec3 worldPosition;
void main() {
    vec3 normal = position;
    float noise = fract(sin(dot(position, vec3(12.9898, 78.233, 45.5432))) * 43758.5453);
    vec3 moved = position + normal * (noise * tension * 0.2);
    vec4 world = model * vec4(moved, 1.0);
    worldPosition = world.xyz;
    worldNormal = mat3(model) * normal;
    gl_Position = viewProjection * world;
}
)";

// Black metal with a sharp white highlight from one light, an ambient fill,
// and its emission; 70 % opaque, premultiplied.
const char* kFragmentShader = R"(#version 330 core
in vec3 worldNormal;
in vec3 worldPosition;
uniform vec3 camera;
uniform vec3 emission;
uniform float emissionIntensity;
out vec4 colour;
void main() {
    vec3 n = normalize(worldNormal);
    if (!gl_FrontFacing) n = -n;
    vec3 l = normalize(vec3(1.0, 1.0, 1.0));
    vec3 v = normalize(camera - worldPosition);
    vec3 h = normalize(l + v);
    float highlight = pow(max(dot(n, h), 0.0), 180.0) * 1.1;
    float rim = pow(1.0 - max(dot(n, v), 0.0), 3.0) * 0.25;
    vec3 c = vec3(0.12, 0.14, 0.20) * rim + vec3(highlight) + emission * emissionIntensity;
    float a = 0.7;
    colour = vec4(min(c, vec3(1.0)) * a, a);
}
)";

// Quadratic ease in and out on 0 to 1: 0.25 gives 0.125, 0.5 gives 0.5, 0.75 gives 0.875.
double easeInOut(double x) { return x < 0.5 ? 2 * x * x : 1 - std::pow(-2 * x + 2, 2) / 2; }

// The camera's vertical field of view, in degrees.
constexpr float kFieldOfView = 60;

// `rgb` times `gain`, at the orb's 70 % opacity.
QColor orbColour(const std::array<double, 3>& rgb, double gain, double alpha = 0.7) {
    // Gains above one saturate at full channel: 0.8 at a gain of 1.35 gives 1.08, clamped to 1.
    auto channel = [&](double c) { return std::clamp(c * gain, 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])), float(alpha));
}

} // namespace

LivingAvatarView::LivingAvatarView(SwarmOrchestrator& swarm, QWidget* parent)
    : AmbientGLView(QStringLiteral("LivingAvatarView"), frameMillis, 4, true, parent), swarm_(swarm),
      start_(Clock::current().uptimeNanos()), lastFrame_(start_) {
    drawStillsWithoutHardwareGL();
    // Both signals feed the same step, so any swarm change re-evaluates the whole state.
    connect(&swarm_, &SwarmOrchestrator::drivesChanged, this, &LivingAvatarView::step);
    connect(&swarm_, &SwarmOrchestrator::diagnosticChanged, this, &LivingAvatarView::step);
    step();
}

LivingAvatarView::~LivingAvatarView() { teardown(); }

const char* LivingAvatarView::vertexSource() const { return kVertexShader; }
const char* LivingAvatarView::fragmentSource() const { return kFragmentShader; }

void LivingAvatarView::visibilityChanged(bool visible) {
    // The spin and breath hold still while hidden rather than jumping ahead.
    if (visible) lastFrame_ = Clock::current().uptimeNanos();
}

void LivingAvatarView::setActivity(AvatarActivity activity) {
    // An unchanged value returns early, so no state step or redraw happens.
    if (activity == inputs_.activity) return;
    inputs_.activity = activity;
    step();
}

void LivingAvatarView::setCognitiveEntropy(float entropy) {
    if (entropy == inputs_.cognitiveEntropy) return;
    inputs_.cognitiveEntropy = entropy;
    step();
}

void LivingAvatarView::setDimmed(bool dimmed) {
    if (dimmed == inputs_.dimmed) return;
    inputs_.dimmed = dimmed;
    step();
}

void LivingAvatarView::step() {
    inputs_.nAgents = swarm_.nAgents();
    inputs_.avatarScale = swarm_.avatarScale();
    inputs_.pseudoEntropy = swarm_.pseudoEntropy();
    inputs_.avatarPitch = swarm_.avatarPitch();
    inputs_.avatarYaw = swarm_.avatarYaw();
    inputs_.tps = swarm_.tps();
    state_ = AvatarState::step(state_, inputs_);
    redraw();
}

// Each buffer is destroyed only if it was created, so this does nothing before `prepare` has run.
void LivingAvatarView::release() {
    if (vertices_.isCreated()) vertices_.destroy();
    if (indices_.isCreated()) indices_.destroy();
}

void LivingAvatarView::prepare() {
    // A unit sphere of 128 segments around and 64 from pole to pole.
    std::vector<float> positions;
    const int rings = segments / 2;
    // Each ring holds segments + 1 vertices, so the seam vertex at phi = 2π repeats phi = 0 and
    // the last column's quads close the loop; y = cos(theta) puts the poles on the vertical axis.
    for (int i = 0; i <= rings; ++i) {
        const double theta = M_PI * i / rings;
        for (int j = 0; j <= segments; ++j) {
            const double phi = 2 * M_PI * j / segments;
            positions.push_back(float(std::sin(theta) * std::cos(phi)));
            positions.push_back(float(std::cos(theta)));
            positions.push_back(float(std::sin(theta) * std::sin(phi)));
        }
    }
    std::vector<uint32_t> order;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // `a` is vertex j on ring i and `b` the same column on the next ring; the six indices
            // form two triangles of the quad. With 128 segments, i = 1 and j = 0 give a = 129, b =
            // 258.
            const uint32_t a = uint32_t(i * (segments + 1) + j), b = a + uint32_t(segments + 1);
            order.insert(order.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    indexCount_ = int(order.size());
    vao_->bind();
    vertices_.create();
    vertices_.bind();
    // The buffers are bound while the vertex array is bound, so it records the index buffer and
    // attribute 0 for `paintFrame`.
    vertices_.allocate(positions.data(), int(positions.size() * sizeof(float)));
    indices_.create();
    indices_.bind();
    indices_.allocate(order.data(), int(order.size() * sizeof(uint32_t)));
    glEnableVertexAttribArray(0);
    // Three tightly packed floats per vertex, matching `layout(location = 0)` in the vertex
    // shader, which also reuses the unit position as the normal.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    vao_->release();
}

void LivingAvatarView::paintFrame() {
    const uint64_t now = Clock::current().uptimeNanos();
    const double seconds = double(now - start_) / 1e9;
    // The spin keeps its angle when its speed changes.
    spinAngle_ = std::fmod(spinAngle_ + double(now - lastFrame_) / 1e9 * 2 * M_PI / state_.spinDuration, 2 * M_PI);
    lastFrame_ = now;
    // `cycle` runs from 0 to 2 over 4.2 s and is folded into 0 to 1 and back; at 3.15 s it is 1.5,
    // folded to 0.5, eased to 0.5, so the breath is 1.0175.
    const double cycle = std::fmod(seconds, 2 * kBreathSeconds) / kBreathSeconds;
    const double breath = 1 + (kBreathPeak - 1) * easeInOut(cycle < 1 ? cycle : 2 - cycle);

    // Each call multiplies on the right, so a vertex is scaled by `orbScale` first, then turned by
    // yaw and pitch, breathed, and finally spun.
    QMatrix4x4 model;
    model.rotate(float(spinAngle_ * 180 / M_PI), 0, 1, 0);
    model.scale(float(breath));
    model.rotate(float(state_.pitch * 180 / M_PI), 1, 0, 0);
    model.rotate(float(state_.yaw * 180 / M_PI), 0, 1, 0);
    model.scale(float(state_.orbScale));
    QMatrix4x4 viewProjection;
    // The `max(1, …)` keeps the aspect ratio finite while the view has zero width or height.
    viewProjection.perspective(kFieldOfView, float(std::max(1, width())) / float(std::max(1, height())), 0.1f, 100);
    viewProjection.lookAt({0, 0, float(state_.camZ)}, {0, 0, 0}, {0, 1, 0});

    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    // Depth writes stay off for the translucent orb, and the mask is turned back on at the end.
    glDepthMask(GL_FALSE);
    glEnable(GL_CULL_FACE);
    program_->bind();
    program_->setUniformValue("model", model);
    program_->setUniformValue("viewProjection", viewProjection);
    program_->setUniformValue("tension", state_.strain);
    program_->setUniformValue("camera", QVector3D(0, 0, float(state_.camZ)));
    const std::array<double, 3> glow = glowColour(state_.lastHue);
    program_->setUniformValue("emission", QVector3D(float(glow[0]), float(glow[1]), float(glow[2])));
    program_->setUniformValue("emissionIntensity", float(state_.emission));
    vao_->bind();
    // Both faces: the far side first, then the near one over it.
    for (GLenum culled : {GL_FRONT, GL_BACK}) {
        // Culling front faces draws the far side first; the fragment shader flips the normal for
        // those back faces.
        glCullFace(culled);
        glDrawElements(GL_TRIANGLES, indexCount_, GL_UNSIGNED_INT, nullptr);
    }
    vao_->release();
    program_->release();
    // Culling and depth testing are switched off again so they do not carry into later drawing.
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}

std::array<double, 3> LivingAvatarView::glowColour(double hue) {
    // The glow is built from the palette's crimson and cyan, with `hue` passed to
    // `WindowPalette::over`.
    const QColor glow = WindowPalette::over(ThemeSnapshot::palette.crimson, hue, ThemeSnapshot::palette.cyan);
    return {glow.redF(), glow.greenF(), glow.blueF()};
}

void LivingAvatarView::paintStill(QImage& image) {
    // The sphere as the camera sees it, at rest: its projected radius, the
    // glow shaded darker toward the rim where the black metal shows, the
    // light's highlight up and to the right, and the strained surface as a
    // ragged outline.
    const double radius = state_.orbScale;
    // Keeping the distance at least 1.05 radii keeps the square root below positive even when the
    // camera sits inside the sphere.
    const double distance = std::max(state_.camZ, radius * 1.05);
    const double halfView = std::tan(kFieldOfView / 2 * M_PI / 180);
    // radius / √(d² − r²) is the tangent of the sphere's angular radius; dividing by tan 30° and
    // scaling by half the height gives pixels. Radius 1 at distance 2 gives 0.577 / 0.577 = 1, so
    // the sphere fills half the height.
    const double projected = radius / std::sqrt(distance * distance - radius * radius) / halfView * height() / 2;
    // A sphere smaller than one pixel paints nothing.
    if (projected < 1) return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    QPainterPath outline;
    const int points = 96;
    for (int i = 0; i < points; ++i) {
        const double angle = 2 * M_PI * i / points;
        // The same hash as the vertex shader, keyed by the point index, so the ragged outline
        // stays the same from still to still.
        const double noise = std::fmod(std::abs(std::sin(i * 12.9898) * 43758.5453), 1.0);
        // The floor of 0.1 keeps a tiny orb from dividing the strain by almost zero.
        const double r = projected * (1 + noise * state_.strain * 0.2 / std::max(radius, 0.1));
        const QPointF p = centre + QPointF(std::cos(angle) * r, std::sin(angle) * r);
        if (i == 0) outline.moveTo(p);
        else outline.lineTo(p);
    }
    outline.closeSubpath();
    const std::array<double, 3> glow = glowColour(state_.lastHue);
    const double intensity = state_.emission;
    // The focal point sits up and to the right, toward the light, with the image's y axis pointing
    // down.
    QRadialGradient body(centre, projected, centre + QPointF(projected * 0.3, -projected * 0.3));
    // Brighter at the centre, falling to 55 % of the glow at the rim.
    body.setColorAt(0, orbColour(glow, intensity * 1.35));
    body.setColorAt(0.75, orbColour(glow, intensity));
    body.setColorAt(1, orbColour(glow, intensity * 0.55));
    painter.setPen(Qt::NoPen);
    painter.setBrush(body);
    painter.drawPath(outline);
    // The highlight sits 0.42 radii up and right, at 22 % of the projected radius.
    const QPointF spot = centre + QPointF(projected * 0.42, -projected * 0.42);
    QRadialGradient highlight(spot, projected * 0.22);
    highlight.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.85f));
    highlight.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.setBrush(highlight);
    painter.drawEllipse(spot, projected * 0.22, projected * 0.22);
}

} // namespace vivirov
