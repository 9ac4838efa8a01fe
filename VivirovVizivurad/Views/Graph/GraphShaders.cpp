/*
 * GLSL sources for the graph's GPU passes: one compute pass advances the layout, and three vertex
 * and fragment pairs draw nodes as point sprites, draw edges as lines, and render node indices
 * into an integer pick target. Two macros prepend shared text: the storage-buffer declarations
 * with node accessors, and the uniforms that the drawn stages share. The compute pass reads
 * positions at binding 2 and writes binding 3, so every node in a step sees only the previous
 * step's layout. The draw and pick stages read the positions at binding 2.
 */
#include "VivirovVizivurad/Views/Graph/GraphShaders.h"

namespace vivirov::graphshaders {
namespace {

// Node records are read in 32-word strides, so node i's record starts at word i*32. Edge records
// are read in 8-word strides by the callers below.
#define GRAPH_COMMON                                                                                                 \
    "#version 430 core\n"                                                                                            \
    "layout(std430, binding = 0) readonly buffer Nodes { uint nodeWords[]; };\n"                                     \
    "layout(std430, binding = 1) readonly buffer Edges { uint edgeWords[]; };\n"                                     \
    "uint nodeType(uint i) { return nodeWords[i * 32u + 10u]; }\n"                                                   \
    "uint edgeHead(uint i) { return nodeWords[i * 32u + 11u]; }\n"                                                   \
    "uint degree(uint i) { return nodeWords[i * 32u + 12u]; }\n"

// Shared by the node, edge and pick vertex stages. Each one adds its own uniforms after this text.
#define GRAPH_DRAWN                                                                                                  \
    "layout(std430, binding = 2) readonly buffer Positions { vec4 positions[]; };\n"                                 \
    "layout(std430, binding = 5) readonly buffer Highlights { float highlights[]; };\n"                              \
    "uniform mat4 mvp;\n"                                                                                            \
    "uniform float time;\n"                                                                                          \
    "uniform uint nodeCount;\n"                                                                                      \
    "uniform float pointScale;\n"

} // namespace

// One invocation per node. The force is a pull toward the origin, plus springs to each out-edge
// target, plus repulsion from sampleCount nodes picked by a hash of index and frame, so the
// samples change every frame. Sampling itself gives d = 0 and adds nothing, because the 0.05 keeps
// the divisor nonzero. The velocity is damped, reset to zero if it is not finite, and capped at 4:
// a speed of 8 is halved. The position is clamped to ±6000 and w is carried over. The `e < head`
// test catches head + j wrapping around.
const char* const physicsCompute = GRAPH_COMMON R"(
layout(local_size_x = 256) in;
layout(std430, binding = 2) readonly buffer PositionsIn { vec4 positionsIn[]; };
layout(std430, binding = 3) writeonly buffer PositionsOut { vec4 positionsOut[]; };
layout(std430, binding = 4) buffer Motion { vec4 motion[]; };
uniform uint nodeCount;
uniform uint edgeCount;
uniform uint frame;
uniform float dt;
uniform float gravity;
uniform float spring;
uniform float repulse;
uniform float damping;
uniform uint sampleCount;

uint wang(uint x) {
    x = (x ^ 61u) ^ (x >> 16);
    x *= 9u;
    x = x ^ (x >> 4);
    x *= 0x27d4eb2du;
    x = x ^ (x >> 15);
    return x;
}

bool finite3(vec3 v) { return !any(isnan(v)) && !any(isinf(v)); }

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= nodeCount) return;
    vec4 here = positionsIn[i];
    vec3 p = here.xyz;
    vec3 f = -gravity * p;
    uint head = edgeHead(i);
    uint count = degree(i);
    for (uint j = 0u; j < count; ++j) {
        uint e = head + j;
        // A damaged head never reads past the table.
        if (e < head || e >= edgeCount) break;
        uint t = edgeWords[e * 8u + 2u];
        if (t < nodeCount) f += spring * (positionsIn[t].xyz - p);
    }
    uint seed = wang(i * 2654435761u + frame * 40503u);
    for (uint s = 0u; s < sampleCount; ++s) {
        seed = wang(seed + s);
        vec3 d = p - positionsIn[seed % nodeCount].xyz;
        f += d * (repulse / (d.x * d.x + d.y * d.y + d.z * d.z + 0.05));
    }
    vec3 v = motion[i].xyz * damping + f * dt;
    if (!finite3(v)) v = vec3(0.0);
    float speed = length(v);
    if (speed > 4.0) v *= 4.0 / speed;
    motion[i] = vec4(v, 0.0);
    vec3 next = p + v * dt;
    if (!finite3(next)) next = vec3(0.0);
    positionsOut[i] = vec4(clamp(next, vec3(-6000.0), vec3(6000.0)), here.w);
}
)";

// Point size is (14 + 2·sqrt(degree) + 12·h)·pointScale, clamped to 1..96. For example, degree 16
// with h 0 at scale 1 gives 22. Beyond fogDepth the glow falls with the square of fogDepth/depth:
// at twice fogDepth it is a quarter. A highlight moves the colour 60% toward white.
const char* const nodeVertex = GRAPH_COMMON GRAPH_DRAWN R"(
uniform float glowBase;
uniform float fogDepth;
out vec4 colour;
out float glow;

vec3 typeColour(uint t) {
    if (t == 0u) return vec3(0.30, 0.80, 1.00);
    if (t == 1u) return vec3(1.00, 0.74, 0.26);
    if (t == 2u) return vec3(0.42, 0.95, 0.55);
    if (t == 3u) return vec3(0.72, 0.52, 1.00);
    return vec3(1.00, 0.45, 0.70);
}

void main() {
    uint i = uint(gl_InstanceID);
    float h = highlights[i];
    gl_Position = mvp * vec4(positions[i].xyz, 1.0);
    gl_PointSize = clamp((14.0 + sqrt(float(degree(i))) * 2.0 + h * 12.0) * pointScale, 1.0, 96.0);
    colour = vec4(mix(typeColour(nodeType(i)), vec3(1.0), h * 0.6), 1.0);
    float depth = gl_Position.w;
    float fog = depth > fogDepth ? (fogDepth / depth) * (fogDepth / depth) : 1.0;
    glow = glowBase * fog + h * 0.9;
}
)";

// r runs from 0 at the sprite's centre to 1 at its rim. Alpha exp(-3r²) falls to about 0.05 at the
// rim.
const char* const nodeFragment = R"(#version 430 core
in vec4 colour;
in float glow;
out vec4 fragment;
void main() {
    float r = 2.0 * distance(gl_PointCoord, vec2(0.5));
    if (r > 1.0) discard;
    fragment = vec4(colour.rgb * glow, exp(-3.0 * r * r));
}
)";

// Each instance is one line, with gl_VertexID 0 at end a and 1 at end b. Instance n draws edge
// n·edgeStride, so a stride above 1 thins the drawn edges.
const char* const edgeVertex = GRAPH_COMMON GRAPH_DRAWN R"(
uniform float edgeAlpha;
uniform float fogDepth;
uniform uint edgeStride;
out vec4 colour;
void main() {
    uint e = uint(gl_InstanceID) * edgeStride;
    uint a = edgeWords[e * 8u];
    uint b = edgeWords[e * 8u + 2u];
    // A damaged end is drawn at node 0.
    if (a >= nodeCount) a = 0u;
    if (b >= nodeCount) b = 0u;
    uint at = gl_VertexID == 0 ? a : b;
    gl_Position = mvp * vec4(positions[at].xyz, 1.0);
    float h = max(highlights[a], highlights[b]);
    // On a sparse graph bright enough to read as a line on the dark canvas
    // (3:1 and more); fainter as the lines pile up.
    float depth = gl_Position.w;
    float fog = depth > fogDepth ? (fogDepth / depth) * (fogDepth / depth) : 1.0;
    colour = vec4(mix(vec3(0.45, 0.65, 0.90), vec3(0.60, 0.95, 1.0), h), edgeAlpha * fog + h * 0.35);
}
)";

// Passes the interpolated edge colour through unchanged.
const char* const edgeFragment = R"(#version 430 core
in vec4 colour;
out vec4 fragment;
void main() { fragment = colour; }
)";

// Pick sprites use base 18 and cap 100 against 14 and 96 when drawn, and they have no highlight
// term. The index is flat because integers cannot be interpolated.
const char* const pickVertex = GRAPH_COMMON GRAPH_DRAWN R"(
flat out uint index;
void main() {
    uint i = uint(gl_InstanceID);
    gl_Position = mvp * vec4(positions[i].xyz, 1.0);
    gl_PointSize = clamp((18.0 + sqrt(float(degree(i))) * 2.0) * pointScale, 1.0, 100.0);
    index = i;
}
)";

// Uses the same disc test as the drawn sprite. Node i reads back as i + 1.
const char* const pickFragment = R"(#version 430 core
flat in uint index;
out uint fragment;
void main() {
    if (2.0 * distance(gl_PointCoord, vec2(0.5)) > 1.0) discard;
    // 0 is the background.
    fragment = index + 1u;
}
)";

} // namespace vivirov::graphshaders
