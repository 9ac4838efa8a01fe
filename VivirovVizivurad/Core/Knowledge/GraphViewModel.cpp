/*
 * Drives a graph view. attach() reads a graph's tables, seeds positions in a ball and creates a
 * shared Layout. tick() then advances the Layout one physicsStep at a time on a serial queue,
 * while the GUI thread keeps painting the last finished frame_. Step results and worker-pool picks
 * return through postToGui, and are dropped when the view model is gone or generation_ has changed
 * since a later attach. stepsLeft_ and sampled mean speeds decide when the layout rests.
 * currentMVP() eases the camera and records shownMVP_, which picks, labels and drawStrength's fog
 * all measure against.
 */
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovKit/Support/WorkerPool.h"

namespace vivirov {
namespace {

constexpr float kPi = 3.1415925f;
constexpr float kNear = 0.1f;
// kNear and kFar bound the depth range that perspective() maps onto [0, 1], which project() uses
// to reject points.
constexpr float kFar = 20000;
constexpr float kFieldOfView = 0.9f;
// The share of the remaining gap closed on each currentMVP call: a distance of 40 heading for 100
// moves to 44.8.
constexpr float kEase = 0.08f;
// Azimuth radians per frame of 1/60 s, multiplied by orbitScale_.
constexpr float kOrbitStep = 0.0016f;

// Only x, y and z are checked; w is ignored.
bool finite(const GraphVec4& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

GraphVec3 sub(GraphVec3 a, GraphVec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
GraphVec3 cross(GraphVec3 a, GraphVec3 b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(GraphVec3 a, GraphVec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// A zero vector comes back unchanged rather than being divided by zero.
GraphVec3 normalised(GraphVec3 v) {
    float length = std::sqrt(dot(v, v));
    return length > 0 ? GraphVec3{v[0] / length, v[1] / length, v[2] / length} : v;
}

// Column-major: element (row r, column c) sits at c*4+r. The result is a × b, so b applies to a
// point first.
GraphMat4 multiply(const GraphMat4& a, const GraphMat4& b) {
    GraphMat4 m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
            m[c * 4 + r] = sum;
        }
    return m;
}

} // namespace

// The layout a step advances; only the step running on the layout queue
// (or stepNow, when none runs) touches it.
struct GraphViewModel::Layout {
    GraphHandle graph; // keeps the mapping that `tables` points into
    GraphTables tables;
    // Each advance replaces this vector rather than writing into it, so a frame_ handed to the GUI
    // never changes while the next step runs.
    std::shared_ptr<const std::vector<GraphVec4>> positions;
    // Updated in place by physicsStep; only the step that owns this Layout writes it.
    std::vector<GraphVec4> velocity;
    uint32_t frame = 0;

    // frame counts from 1 and feeds physicsStep's sampling seed, so each step samples different
    // repulsors. The mean speed is measured only on every checkEvery-th step (30, 60, ...); on the
    // others *speed is left as it was.
    std::shared_ptr<const std::vector<GraphVec4>> advance(std::optional<float>* speed = nullptr) {
        PhysicsParams params;
        params.nodeCount = tables.nodeCount;
        params.frame = ++frame;
        auto next = std::make_shared<std::vector<GraphVec4>>(positions->size());
        // One call covers every node, [0, nodeCount).
        physicsStep(tables, positions->data(), next->data(), velocity.data(), params, 0, tables.nodeCount);
        positions = next;
        if (speed && frame % RestRule::checkEvery == 0) *speed = meanSpeed(velocity.data(), velocity.size());
        return next;
    }
};

GraphViewModel::GraphViewModel(QObject* parent)
    : QObject(parent), layoutQueue_(std::make_unique<SerialQueue>("graph layout")) {}

// The queue is released in the body, before any other member is destroyed. Queued work holds its
// own Layout and reaches this object only through life_'s weak handle.
GraphViewModel::~GraphViewModel() { layoutQueue_.reset(); }

// An integer mix of x by xor-shifts and multiplications, wrapping modulo 2^32. The same input
// always gives the same output, so seeding and sampling are repeatable.
uint32_t GraphViewModel::wang(uint32_t x) {
    x = (x ^ 61u) ^ (x >> 16);
    x *= 9u;
    x ^= x >> 4;
    x *= 0x27d4eb2du;
    x ^= x >> 15;
    return x;
}

// Each node k takes three values between 0 and 1 from wang of 2k+1, 2k+7 and 2k+13. phi = 2πu0 and
// theta = acos(2u1−1) give an even spread of directions. The cube root of u2 spreads points
// through the ball's volume instead of crowding the centre. Example: 100 nodes give a radius of
// 10×1.4+8 = 22. Every w is 1.
std::vector<GraphVec4> GraphViewModel::seedPositions(size_t count) {
    std::vector<GraphVec4> positions(count);
    const float r0 = radius(count);
    for (size_t k = 0; k < count; ++k) {
        const float u0 = float(wang(uint32_t(2 * k + 1))) / 4294967296.0f;
        const float u1 = float(wang(uint32_t(2 * k + 7))) / 4294967296.0f;
        const float u2 = float(wang(uint32_t(2 * k + 13))) / 4294967296.0f;
        const float phi = 2 * kPi * u0;
        // The clamp keeps acos inside its domain if rounding pushes 2u1−1 past ±1.
        const float theta = std::acos(std::clamp(2 * u1 - 1, -1.0f, 1.0f));
        const float r = r0 * std::pow(u2, 0.33333334f);
        positions[k] = {r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi), r * std::cos(theta),
                        1};
    }
    return positions;
}

// Three forces act on each node: a pull toward the origin proportional to its position, a spring
// toward each out-edge target, and repulsion from sampleCount hashed samples rather than from all
// n nodes. Node i writes only out[i] and velocity[i] and reads only `in`, so disjoint [begin, end)
// ranges touch disjoint outputs.
void GraphViewModel::physicsStep(const GraphTables& tables, const GraphVec4* in, GraphVec4* out, GraphVec4* velocity,
                                 const PhysicsParams& params, uint32_t begin, uint32_t end) {
    const uint32_t n = params.nodeCount;
    // The loop also stops at n, so a range past the node count does nothing.
    for (uint32_t i = begin; i < end && i < n; ++i) {
        const GraphVec4 p = in[i];
        float f[3] = {-params.gravity * p[0], -params.gravity * p[1], -params.gravity * p[2]};
        const uint32_t head = tables.edgeHead(i);
        const uint32_t count = tables.degree(i);
        for (uint32_t j = 0; j < count; ++j) {
            // The sum is formed in 64 bits, so head + j cannot wrap before it is checked.
            const uint64_t e = uint64_t(head) + j;
            if (e >= tables.edgeCount) break; // a damaged head never reads past the table
            const uint32_t t = tables.edgeTarget(uint32_t(e));
            // Targets outside the node table are skipped rather than read.
            if (t >= n) continue;
            for (int a = 0; a < 3; ++a) f[a] += params.spring * (in[t][a] - p[a]);
        }
        // The seed mixes the node index with the frame, so each node samples a different set on
        // each step.
        uint32_t seed = wang(i * 2654435761u + params.frame * 40503u);
        for (uint32_t s = 0; s < params.sampleCount; ++s) {
            seed = wang(seed + s);
            // A sample may be node i itself; then d is zero and it adds no force.
            const GraphVec4& q = in[seed % n];
            const float d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
            // The 0.05 keeps the scale finite when two nodes coincide. At distance 1 a repulse of
            // 2.5 pushes with 2.5/1.05 ≈ 2.38 along d.
            const float scale = params.repulse / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + 0.05f);
            for (int a = 0; a < 3; ++a) f[a] += d[a] * scale;
        }
        GraphVec4 v = velocity[i];
        // Example: v = 1, f = 10, dt = 0.016 gives 1×0.86 + 10×0.016 = 1.02.
        for (int a = 0; a < 3; ++a) v[a] = v[a] * params.damping + f[a] * params.dt;
        // A non-finite velocity is zeroed so it cannot spread into the positions of other nodes.
        if (!finite(v)) v[0] = v[1] = v[2] = 0;
        const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // The length is capped at 4: a speed of 8 scales each component by 0.5.
        if (speed > 4)
            for (int a = 0; a < 3; ++a) v[a] *= 4 / speed;
        velocity[i] = v;
        GraphVec4 next{p[0] + v[0] * params.dt, p[1] + v[1] * params.dt, p[2] + v[2] * params.dt, p[3]};
        if (!finite(next)) next[0] = next[1] = next[2] = 0;
        // Each axis is kept within ±6000, so a runaway node stays within a bounded box.
        for (int a = 0; a < 3; ++a) next[a] = std::clamp(next[a], -6000.0f, 6000.0f);
        out[i] = next;
    }
}

// Everything for the new graph is built before any member changes, so a graph without nodes leaves
// the current one shown.
bool GraphViewModel::attach(GraphHandle graph) {
    GraphTables tables = GraphTables::of(graph);
    if (tables.nodeCount == 0) return false;
    auto layout = std::make_shared<Layout>();
    layout->graph = graph;
    layout->tables = tables;
    layout->positions = std::make_shared<const std::vector<GraphVec4>>(seedPositions(tables.nodeCount));
    layout->velocity.assign(tables.nodeCount, GraphVec4{0, 0, 0, 0});
    // A step of the previous graph may still run: it keeps its own layout
    // (and graph) and its frame is dropped by the generation check.
    ++generation_;
    // Cleared so tick can start a step on the new layout at once while the old step finishes on
    // its own Layout.
    stepInFlight_ = false;
    graph_ = std::move(graph);
    tables_ = tables;
    layout_ = layout;
    frame_ = layout->positions;
    // One weight per node, all zero until a highlight applies.
    highlights_.assign(tables.nodeCount, 0.0f);
    // The last graph's pick means nothing on this one: its label goes.
    pickInFlight_ = false;
    tracked_.clear();
    hovered_.reset();
    const bool hadPick = lastPicked_.has_value();
    lastPicked_.reset();
    lastClicked_.clear();
    // lastClickedChanged fires only when a pick is dropped; hoveredChanged always fires.
    if (hadPick) emit lastClickedChanged(lastClicked_);
    emit hoveredChanged();
    // Current and wanted distances are set together, so there is no easing. Example: 100 nodes
    // give a radius of 22 and a distance of 57.2.
    camera_.distance = camera_.wantDistance = radius(tables.nodeCount) * 2.6f;
    stepsTaken_ = 0;
    stepsLeft_ = RestRule::maxSteps;
    publishStats();
    emit frameWanted();
    return true;
}

// Sums in double to limit rounding over many nodes; w is ignored. Returns 0 for no nodes.
float GraphViewModel::meanSpeed(const GraphVec4* motion, size_t count) {
    if (count == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += std::sqrt(double(motion[i][0]) * motion[i][0] + double(motion[i][1]) * motion[i][1] +
                         double(motion[i][2]) * motion[i][2]);
    return float(sum / double(count));
}

void GraphViewModel::wakeLayout(uint32_t steps) {
    if (!attached()) return;
    // The max keeps a longer run: with 500 steps left, a wake of 120 leaves 500.
    stepsLeft_ = std::max(stepsLeft_, steps);
    emit frameWanted();
}

void GraphViewModel::noteStep(std::optional<float> speed) {
    ++stepsTaken_;
    // Decrements only while steps remain. The step that reaches zero publishes stats, so the
    // header stops showing a rate.
    if (stepsLeft_ > 0 && --stepsLeft_ == 0) publishStats(); // the header stops showing a rate
    if (speed) noteSpeed(*speed);
}

// Ends a running layout at once when the speed falls below settledSpeed, however many steps
// remain. A reading that arrives after the layout already rests does nothing.
void GraphViewModel::noteSpeed(float speed) {
    if (speed >= RestRule::settledSpeed || stepsLeft_ == 0) return;
    stepsLeft_ = 0;
    publishStats();
}

bool GraphViewModel::cameraEasing() const {
    const Camera& c = camera_;
    // The same tolerance currentMVP snaps with: 0.1% of the distance, but never below 0.001; at
    // distance 40 it is 0.04.
    const float near = 1e-3f * std::max(c.distance, 1.0f);
    bool easing = std::abs(c.wantDistance - c.distance) > near;
    for (int a = 0; a < 3; ++a) easing = easing || std::abs(c.wantTarget[a] - c.target[a]) > near;
    return easing;
}

bool GraphViewModel::needsFrames() const {
    if (!attached()) return false;
    // The slow orbit turns only while the layout moves: a settled graph
    // stays where it is, so a note is where the pointer finds it, and an
    // idle graph draws nothing.
    return layoutAwake() || pendingHighlight_.has_value() || cameraEasing();
}

void GraphViewModel::setPendingHighlight(std::vector<uint32_t> ids) {
    // An empty list still counts as pending and returns the camera to the overview.
    pendingHighlight_ = std::move(ids);
    emit frameWanted();
}

void GraphViewModel::beginFrame(double now) {
    // The rate of frames actually drawn; a pause between bursts of motion
    // does not count as one slow frame.
    if (lastDraw_ > 0 && now - lastDraw_ > 0 && now - lastDraw_ < 1) {
        const double instant = 1.0 / (now - lastDraw_);
        // Smoothing example: at 60 fps, a 0.02 s gap (instant 50) gives 60×0.9 + 50×0.1 = 59.
        fps_ = fps_ == 0 ? instant : fps_ * 0.9 + instant * 0.1;
    }
    lastDraw_ = now;
    if (!layout_) return;
    publishStats();
}

void GraphViewModel::tick(double now) {
    beginFrame(now);
    applyPendingHighlight();
    if (!layout_ || stepInFlight_ || !layoutAwake()) return;
    stepInFlight_ = true;
    // The lambda holds layout_ by shared pointer, so it steps that Layout even if attach replaces
    // layout_. The GUI-side generation check decides whether the result is kept.
    layoutQueue_->async([layout = layout_, generation = generation_, weak = life_.weak()] {
        std::optional<float> speed;
        auto positions = layout->advance(&speed);
        postToGui([weak, generation, positions, speed] {
            auto* vm = GuiLife<GraphViewModel>::resolve(weak);
            // A stale result leaves stepInFlight_ alone, because attach already cleared it for the
            // new graph.
            if (!vm || vm->generation_ != generation) return;
            vm->frame_ = positions;
            vm->stepInFlight_ = false;
            vm->noteStep(speed);
            emit vm->frameReady();
        });
    });
}

void GraphViewModel::stepNow() {
    // Refused while an async step runs, since both would advance the same Layout.
    if (!layout_ || stepInFlight_) return;
    std::optional<float> speed;
    frame_ = layout_->advance(&speed);
    noteStep(speed);
}

void GraphViewModel::publishStats() { emit statsChanged(); }

// Builds a column-major view matrix from a forward axis f, a right axis s and an up axis u; its
// last column holds the translation. If up is parallel to f, s comes out zero. drag() keeps
// elevation within ±1.5 rad.
GraphMat4 GraphViewModel::lookAt(GraphVec3 eye, GraphVec3 center, GraphVec3 up) {
    const GraphVec3 f = normalised(sub(center, eye));
    const GraphVec3 s = normalised(cross(f, up));
    const GraphVec3 u = cross(s, f);
    return {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
}

// Maps view depth −kNear to 0 and −kFar to 1 after division by w, which equals −view z. The aspect
// is floored at 0.0001.
GraphMat4 GraphViewModel::perspective(float aspect) {
    const float f = 1 / std::tan(kFieldOfView / 2);
    const float a = kFar / (kNear - kFar);
    return {f / std::max(aspect, 0.0001f), 0, 0, 0, 0, f, 0, 0, 0, 0, a, -1, 0, 0, a * kNear, 0};
}

// Every call moves the camera, so calling it twice in one frame eases and orbits twice.
GraphMat4 GraphViewModel::currentMVP() {
    Camera& c = camera_;
    for (int a = 0; a < 3; ++a) c.target[a] += (c.wantTarget[a] - c.target[a]) * kEase;
    c.distance += (c.wantDistance - c.distance) * kEase;
    // Close enough is there: a camera that never arrives never lets the view rest.
    const float near = 1e-3f * std::max(c.distance, 1.0f);
    // Snapping within the tolerance lets cameraEasing() report false, so needsFrames() can stop
    // asking for draws.
    if (std::abs(c.wantDistance - c.distance) <= near) c.distance = c.wantDistance;
    for (int a = 0; a < 3; ++a)
        if (std::abs(c.wantTarget[a] - c.target[a]) <= near) c.target[a] = c.wantTarget[a];
    // The orbit turns only while the layout is awake.
    if (c.autoRotate && layoutAwake()) c.azimuth += kOrbitStep * orbitScale_;
    // The eye sits on a sphere of radius `distance` around the target; elevation lifts it along y.
    const GraphVec3 eye{c.target[0] + c.distance * std::cos(c.elevation) * std::cos(c.azimuth),
                        c.target[1] + c.distance * std::sin(c.elevation),
                        c.target[2] + c.distance * std::cos(c.elevation) * std::sin(c.azimuth)};
    shownMVP_ = multiply(perspective(c.aspect), lookAt(eye, c.target, {0, 1, 0}));
    return shownMVP_;
}

// A zero or negative height falls back to an aspect of 1.
void GraphViewModel::setAspect(float width, float height) { camera_.aspect = height > 0 ? width / height : 1; }

void GraphViewModel::drag(float dx, float dy) {
    // 0.01 rad per point: a 100-point drag turns one radian.
    camera_.azimuth += dx * 0.01f;
    camera_.elevation = std::clamp(camera_.elevation + dy * 0.01f, -1.5f, 1.5f);
    camera_.autoRotate = false;
    emit frameWanted();
}

// Example: distance 40 and a view 800 points tall give 2×40×tan(0.45)/800 ≈ 0.048 world units per
// point. side is forward × world-up, and the −dx sign makes the cloud follow the cursor.
GraphVec3 GraphViewModel::panMove(float dx, float dy, float viewHeight) const {
    const Camera& c = camera_;
    // World units per point at the target's depth, so the cloud follows the cursor.
    const float perPoint = 2 * c.distance * std::tan(kFieldOfView / 2) / std::max(viewHeight, 1.0f);
    const GraphVec3 eyeDir{std::cos(c.elevation) * std::cos(c.azimuth), std::sin(c.elevation),
                           std::cos(c.elevation) * std::sin(c.azimuth)};
    const GraphVec3 side = normalised(cross(GraphVec3{-eyeDir[0], -eyeDir[1], -eyeDir[2]}, {0, 1, 0}));
    const GraphVec3 up = cross(side, GraphVec3{-eyeDir[0], -eyeDir[1], -eyeDir[2]});
    GraphVec3 move;
    for (int a = 0; a < 3; ++a) move[a] = (-dx * side[a] + dy * up[a]) * perPoint;
    return move;
}

void GraphViewModel::pan(float dx, float dy, float viewHeight) {
    const GraphVec3 move = panMove(dx, dy, viewHeight);
    for (int a = 0; a < 3; ++a) {
        camera_.target[a] += move[a];
        // Target and goal move together, so a pan has no easing.
        camera_.wantTarget[a] += move[a];
    }
    camera_.autoRotate = false;
    emit frameWanted();
}

void GraphViewModel::scroll(float dy) {
    // One notch (dy = 1) scales the goal distance by 0.96. The result is kept between 6 and 4000.
    camera_.wantDistance = std::clamp(camera_.wantDistance * (1 - dy * 0.04f), 6.0f, 4000.0f);
    emit frameWanted();
}

void GraphViewModel::scrollAt(float dy, QPointF point, QSizeF viewSize) {
    scroll(dy);
    if (viewSize.height() <= 0) return;
    // The point under the cursor, on the plane of the target, is where it
    // will be seen from the goal distance once the target has moved from
    // where it is now toward it by the share of the distance the zoom takes
    // away.
    // The target eases there with the distance, so the point stays put all the way.
    const float share = 1 - camera_.wantDistance / std::max(camera_.distance, 1e-3f);
    // A share of 0 means the zoom was clamped at its limit, so the target stays where it is.
    if (share == 0) return;
    const GraphVec3 move = panMove(float(viewSize.width() / 2 - point.x()) * share,
                                   float(viewSize.height() / 2 - point.y()) * share, float(viewSize.height()));
    for (int a = 0; a < 3; ++a) camera_.wantTarget[a] = camera_.target[a] + move[a];
    camera_.autoRotate = false;
}

// Estimates the pile-up along the central ray through a ball of radius(nodes), integrating each
// node's weight over depth. The estimate sets each fog depth first and dims the strength only
// where the pile still exceeds its limit.
GraphViewModel::DrawStrength GraphViewModel::drawStrength(uint32_t nodes, uint32_t edges, float distance,
                                                          float viewPixels, float spritePixels) {
    DrawStrength strength;
    if (nodes == 0 || viewPixels <= 0) return strength;
    const double r = radius(nodes), d = std::max(double(distance), 1e-3);
    const double volume = 4.0 / 3.0 * kPi * r * r * r;
    // World units per pixel at depth z are z × perDepth.
    const double perDepth = 2 * std::tan(kFieldOfView / 2) / viewPixels;
    // The central line of sight through the ball, from depth near to far;
    // beyond the fog depth f a node's weight falls as (f / z)².
    const double nearZ = std::max(d - r, 0.0), farZ = d + r;
    // Sprites keep their size in pixels, so the pile-up grows with z²; a
    // sprite's glow fades as e^(-3r²): its weight is a third of its disc.
    const double spriteArea = kPi * spritePixels * spritePixels / 4 / 3;
    auto sprites = [&](double f) {
        const double m = std::clamp(f, nearZ, farZ);
        // The integral of z² from nearZ to m, plus f²·(farZ − m): past the fog depth, the (f/z)²
        // fade cancels the z² growth.
        const double zSquared = (m * m * m - nearZ * nearZ * nearZ) / 3 + f * f * (farZ - m);
        return nodes / volume * spriteArea * perDepth * perDepth * zSquared;
    };
    // A link between notes anywhere in the ball is about its radius long; a
    // line is a pixel wide, so its pile-up grows with z.
    auto lines = [&](double f) {
        const double m = std::max(std::clamp(f, nearZ, farZ), 1e-3);
        // The integral of z from nearZ to m, plus f²·ln(farZ/m) for the fogged part. The max keeps
        // the log's argument away from zero.
        const double zPlain = (m * m - nearZ * nearZ) / 2 + f * f * std::log(farZ / m);
        return edges * r / volume * perDepth * zPlain;
    };
    // First the depth cue: in a crowded picture what lies past the target
    // dims, so the notes before it stand out. Then, where even that piles
    // up, all of it dims alike.
    auto fogFor = [&](const auto& pile, double most) {
        // No fog at all when the whole unfogged pile fits under the limit; otherwise fog starts at
        // the target's distance.
        return pile(farZ) <= most ? std::numeric_limits<double>::max() : d;
    };
    // Piled up to about these, the picture still shows its structure.
    constexpr double kSpritePile = 0.3, kLinePile = 0.15;
    const double glowFog = fogFor(sprites, kSpritePile), edgeFog = fogFor(lines, kLinePile);
    strength.glowFog = float(std::min<double>(glowFog, std::numeric_limits<float>::max()));
    strength.edgeFog = float(std::min<double>(edgeFog, std::numeric_limits<float>::max()));
    // With no fog, min gives farZ and the pile covers the whole ray unfogged.
    const double spritePile = sprites(std::min(glowFog, farZ)), linePile = lines(std::min(edgeFog, farZ));
    // Strength falls inversely with the pile, with a floor of 0.01: a pile of 0.6 gives
    // 0.9×0.3/0.6 = 0.45.
    if (spritePile > kSpritePile) strength.glow = float(std::max(kGlow * kSpritePile / spritePile, 0.01));
    if (linePile > kLinePile) {
        constexpr double kFaintest = 0.004; // about one step of 8-bit colour
        const double alpha = kEdgeAlpha * kLinePile / linePile;
        strength.edgeAlpha = float(std::max(alpha, kFaintest));
        if (alpha < kFaintest)
            strength.edgeStride = uint32_t(std::clamp(std::ceil(kFaintest / alpha), 1.0, double(std::max(edges, 1u))));
    }
    return strength;
}

float GraphViewModel::fogFactor(float depth, float fogDepth) {
    // The negated test also returns 1 for a NaN depth.
    if (!(depth > fogDepth)) return 1;
    const float ratio = fogDepth / depth;
    return ratio * ratio;
}

float GraphViewModel::depthOf(const GraphMat4& m, const GraphVec4& p) {
    // Row 3 of a column-major matrix gives clip w; under perspective() that is the distance in
    // front of the eye.
    return m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
}

GraphViewModel::DrawStrength GraphViewModel::currentStrength(float viewPixels, float scale) const {
    // Sprites grow with their links: the mean one's size.
    const uint32_t degree = tables_.nodeCount ? tables_.edgeCount / tables_.nodeCount : 0;
    return drawStrength(tables_.nodeCount, tables_.edgeCount, camera_.distance, viewPixels,
                        pointSize(degree, 0, scale));
}

void GraphViewModel::applyPendingHighlight() {
    if (!frame_) return;
    // The lambda holds frame_ by shared pointer. The overload has already checked each id against
    // the node count.
    applyPendingHighlight([frame = frame_](const std::vector<uint32_t>& ids) {
        std::vector<GraphVec4> out;
        for (uint32_t id : ids) out.push_back((*frame)[id]);
        return out;
    });
}

void GraphViewModel::applyPendingHighlight(const PositionsOf& positionsOf) {
    if (!pendingHighlight_ || !attached()) return;
    // The request is taken and cleared before positionsOf runs. All weights are reset, and
    // highlightsChanged_ is set even for an empty list.
    const std::vector<uint32_t> asked = std::move(*pendingHighlight_);
    pendingHighlight_.reset();
    std::fill(highlights_.begin(), highlights_.end(), 0.0f);
    highlightsChanged_ = true;
    std::vector<uint32_t> ids;
    for (uint32_t id : asked)
        if (id < tables_.nodeCount) ids.push_back(id);
    // Only the highlighted nodes' current positions are read.
    const std::vector<GraphVec4> positions = ids.empty() ? std::vector<GraphVec4>{} : positionsOf(ids);
    double sum[3] = {0, 0, 0};
    int counted = 0;
    for (size_t k = 0; k < ids.size(); ++k) {
        highlights_[ids[k]] = 1;
        // A node with a missing or non-finite position is still highlighted but does not steer the
        // camera.
        if (k >= positions.size() || !finite(positions[k])) continue;
        for (int a = 0; a < 3; ++a) sum[a] += positions[k][a];
        ++counted;
    }
    const float r = radius(tables_.nodeCount);
    if (counted > 0) {
        // The camera aims at the mean position. The distance is max(0.9r, 12): r = 22 gives 19.8.
        camera_.wantTarget = {float(sum[0] / counted), float(sum[1] / counted), float(sum[2] / counted)};
        camera_.wantDistance = std::max(r * 0.9f, 12.0f);
        camera_.autoRotate = false;
    } else {
        camera_.wantTarget = {0, 0, 0};
        camera_.wantDistance = r * 2.6f;
        camera_.autoRotate = true;
    }
}

std::array<int, 2> GraphViewModel::pickPixel(QPointF point, QSizeF viewSize, double scale) {
    const int width = std::max(int(viewSize.width() * scale), 1);
    const int height = std::max(int(viewSize.height() * scale), 1);
    // Clamped into the target, so a point on or past the edge maps to an edge pixel.
    return {std::clamp(int(point.x() * scale), 0, width - 1), std::clamp(int(point.y() * scale), 0, height - 1)};
}

std::optional<QPointF> GraphViewModel::project(const GraphMat4& m, const GraphVec4& p, float width, float height) {
    const float x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
    const float y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
    const float z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
    const float w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    // Points at or behind the eye are rejected. The negated tests also reject NaN.
    if (!(w > 0)) return std::nullopt;
    const float depth = z / w;
    if (!(depth >= 0 && depth <= 1)) return std::nullopt;
    // y is flipped so the origin is top-left.
    return QPointF((x / w + 1) * 0.5 * width, (1 - y / w) * 0.5 * height);
}

std::optional<uint32_t> GraphViewModel::pick(QPointF point, QSizeF viewSize, double scale) {
    if (!frame_) return std::nullopt;
    // Uses shownMVP_, so the pick matches the last currentMVP() call.
    return pickAt(shownMVP_, *frame_, tables_, point, viewSize, scale);
}

void GraphViewModel::requestPick(QPointF point, QSizeF viewSize, double scale, PickPurpose purpose) {
    if (!frame_ || pickInFlight_) return;
    // Cleared in pickResolved, or by attach when the answer belongs to an older graph.
    pickInFlight_ = true;
    // A snapshot of the picture on screen; the graph stays open while it is read.
    WorkerPool::shared().submit([graph = graph_, tables = tables_, frame = frame_, mvp = shownMVP_, point, viewSize,
                                 scale, purpose, generation = generation_, weak = life_.weak()] {
        const auto hit = pickAt(mvp, *frame, tables, point, viewSize, scale);
        postToGui([weak, generation, purpose, hit] {
            auto* vm = GuiLife<GraphViewModel>::resolve(weak);
            if (!vm || vm->generation_ != generation) return;
            vm->pickResolved(purpose, hit);
        });
    });
}

// A hover miss clears the hover; a click miss keeps the last pick.
void GraphViewModel::pickResolved(PickPurpose purpose, std::optional<uint32_t> index) {
    pickInFlight_ = false;
    if (purpose == PickPurpose::click) {
        if (index) showPicked(*index);
    } else {
        setHovered(index);
    }
    emit pickFinished();
}

void GraphViewModel::setHovered(std::optional<uint32_t> index) {
    // An index past the node table counts as no node.
    if (index && *index >= tables_.nodeCount) index.reset();
    if (hovered_ == index) return;
    hovered_ = index;
    emit hoveredChanged();
    // On the GPU the next frame reads where the newly labelled node is.
    if (positionsOnGpu_ && index) emit frameWanted();
}

std::vector<uint32_t> GraphViewModel::trackedIds() const {
    std::vector<uint32_t> ids;
    if (auto node = labelledNode()) ids.push_back(*node);
    return ids;
}

void GraphViewModel::setTrackedPositions(const std::vector<uint32_t>& ids, const std::vector<GraphVec4>& positions) {
    tracked_.clear();
    // Pairs up only to the shorter of the two lists.
    for (size_t k = 0; k < ids.size() && k < positions.size(); ++k) tracked_.emplace_back(ids[k], positions[k]);
}

std::optional<QPointF> GraphViewModel::labelPoint(QSizeF viewSize) const {
    const auto node = labelledNode();
    if (!node || !frame_ || *node >= tables_.nodeCount) return std::nullopt;
    std::optional<GraphVec4> position;
    if (!positionsOnGpu_) {
        position = (*frame_)[*node];
    } else {
        // With several entries for one id, the last one wins. There is no position until a
        // readback arrives.
        for (const auto& [id, p] : tracked_)
            if (id == *node) position = p;
    }
    if (!position) return std::nullopt;
    return project(shownMVP_, *position, float(viewSize.width()), float(viewSize.height()));
}

// Works in pixels of the view size × scale, measuring from each pixel's centre. Every node is
// tested, and a later hit overwrites an earlier one.
std::optional<uint32_t> GraphViewModel::pickAt(const GraphMat4& mvp, const std::vector<GraphVec4>& positions,
                                               const GraphTables& tables, QPointF point, QSizeF viewSize,
                                               double scale) {
    const int width = std::max(int(viewSize.width() * scale), 1);
    const int height = std::max(int(viewSize.height() * scale), 1);
    const auto [px, py] = pickPixel(point, viewSize, scale);
    const QPointF centre(px + 0.5, py + 0.5);
    std::optional<uint32_t> hit;
    // Sprites overlap without a depth test: the one drawn last (highest index) wins.
    const uint32_t count = std::min<uint32_t>(tables.nodeCount, uint32_t(positions.size()));
    for (uint32_t i = 0; i < count; ++i) {
        auto at = project(mvp, positions[i], float(width), float(height));
        if (!at) continue;
        const double half = pickSize(tables.degree(i), float(scale)) / 2;
        const double dx = centre.x() - at->x(), dy = centre.y() - at->y();
        if (dx * dx + dy * dy <= half * half) hit = i;
    }
    return hit;
}


void GraphViewModel::showPicked(uint32_t index) {
    if (index >= tables_.nodeCount) return;
    lastPicked_ = index;
    auto title = GraphContext::nodeTitle(graph_, index);
    // A node without a title shows an empty string. The signal fires even when the same node is
    // picked again.
    lastClicked_ = title ? QString::fromStdString(*title) : QString();
    emit lastClickedChanged(lastClicked_);
    if (positionsOnGpu_) emit frameWanted();
}

} // namespace vivirov
