#pragma once
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Core/Knowledge/GraphTables.h"

namespace vivirov {

class SerialQueue;

using GraphVec3 = std::array<float, 3>;
using GraphVec4 = std::array<float, 4>; // x, y, z, w
using GraphMat4 = std::array<float, 16>; // column-major

// What a graph screen binds to, and the logic behind it: the force-directed
// layout (stepped off the GUI thread, which paints the latest finished
// frame), the orbit camera, the highlight of recalled notes and the click
// pick. GUI thread, apart from the layout step.
class GraphViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(double fps READ fps NOTIFY statsChanged)
    Q_PROPERTY(int nodes READ nodes NOTIFY statsChanged)
    Q_PROPERTY(int edges READ edges NOTIFY statsChanged)
    Q_PROPERTY(QString lastClicked READ lastClicked NOTIFY lastClickedChanged)

public:
    struct PhysicsParams {
        uint32_t nodeCount = 0;
        uint32_t frame = 0;
        float dt = 0.016f;
        float gravity = 0.02f;
        float spring = 0.12f;
        float repulse = 2.5f;
        float damping = 0.86f;
        uint32_t sampleCount = 16;
    };

    struct Camera {
        float azimuth = 0.6f;
        float elevation = 0.35f;
        float distance = 40;
        GraphVec3 target{0, 0, 0};
        float wantDistance = 40;
        GraphVec3 wantTarget{0, 0, 0};
        bool autoRotate = true;
        float aspect = 1;
    };

    // When the layout rests: it steps after a graph is attached until its
    // motion vectors average below `settledSpeed` (checked every
    // `checkEvery` steps) or `maxSteps` steps have run, whichever comes
    // first; an interaction wakes it for `wakeSteps` more. The sampled
    // repulsion never lets the motion reach zero, hence the step cap.
    struct RestRule {
        static constexpr uint32_t checkEvery = 30;
        static constexpr float settledSpeed = 0.5f;
        static constexpr uint32_t maxSteps = 600;
        static constexpr uint32_t wakeSteps = 120;
    };

    explicit GraphViewModel(QObject* parent = nullptr);
    ~GraphViewModel() override;

    double fps() const { return fps_; }
    int nodes() const { return int(tables_.nodeCount); }
    int edges() const { return int(tables_.edgeCount); }
    const QString& lastClicked() const { return lastClicked_; }

    // Shows `graph` (held open while shown) from freshly seeded positions;
    // false, and nothing shown, for no graph or one without nodes.
    bool attach(GraphHandle graph);
    bool attached() const { return frame_ != nullptr; }
    const GraphHandle& graph() const { return graph_; }
    const GraphTables& tables() const { return tables_; }
    // The latest finished layout (null before a graph is attached).
    std::shared_ptr<const std::vector<GraphVec4>> frame() const { return frame_; }
    const std::vector<float>& highlights() const { return highlights_; }

    // One view frame: frame rate, pending highlight, and, on the CPU
    // route, the next layout step started unless one is still running or
    // the layout rests. `now` is in seconds.
    void tick(double now);
    // The frame's bookkeeping alone (the GPU route steps on its own and
    // applies the highlight with the positions it holds).
    void beginFrame(double now);
    // Runs one layout step on the calling thread (no step may be running).
    void stepNow();
    bool stepping() const { return stepInFlight_; }

    // The rest rule. `layoutAwake` says whether the next frame steps;
    // `noteStep` counts a step, with the mean speed when it was measured.
    bool layoutAwake() const { return stepsLeft_ > 0; }
    void wakeLayout(uint32_t steps = RestRule::wakeSteps);
    void noteStep(std::optional<float> meanSpeed);
    // A mean speed measured after its step (read back from the GPU later):
    // below the settled speed the layout rests.
    void noteSpeed(float meanSpeed);
    uint32_t stepsTaken() const { return stepsTaken_; }
    // Whether anything on screen still moves: a waking layout, a camera
    // easing toward its goal or orbiting, a highlight waiting. A view draws
    // only then (and when it is exposed or resized).
    bool needsFrames() const;
    // Whether the camera still eases toward its goal.
    bool cameraEasing() const;
    // Mean length of the motion vectors (x, y, z) of `count` nodes.
    static float meanSpeed(const GraphVec4* motion, size_t count);

    // Camera: advanced on every call (easing, auto-rotation), then projection × view.
    GraphMat4 currentMVP();
    // What the last currentMVP() returned: the picture on screen.
    const GraphMat4& shownMVP() const { return shownMVP_; }
    Camera& camera() { return camera_; }
    void setAspect(float width, float height);
    // The orbit's step per frame in frames of 1/60 s: a view that draws the
    // orbit at a lower rate keeps its speed.
    void setOrbitScale(float frames) { orbitScale_ = std::max(frames, 0.0f); }
    // Camera moves never wake the layout: turning, panning or zooming a
    // settled graph shows it from elsewhere and moves no note.
    void drag(float dx, float dy);
    // Moves the camera and what it looks at across the view by (dx, dy)
    // points of a view `viewHeight` points tall; the orbit stops.
    void pan(float dx, float dy, float viewHeight);
    void scroll(float dy); // one wheel notch is 1; positive comes closer
    // The same toward (or away from) `point` of a view of `viewSize`
    // points: what lies under the cursor stays under it, so a zoom reaches
    // the very note the user points at.
    void scrollAt(float dy, QPointF point, QSizeF viewSize);

    // How strongly edges and glows draw. Both add onto what lies below, so
    // where many pile onto one pixel they wash the picture out: their
    // strength falls as the expected pile-up grows, down to faint edges and
    // dim glows on a dense overview, and comes back as a zoom thins it out.
    static constexpr float kGlow = 0.9f, kEdgeAlpha = 0.55f;
    struct DrawStrength {
        float glow = kGlow;           // a node's colour factor (the highlight adds to it)
        float edgeAlpha = kEdgeAlpha; // an edge's alpha (the highlight adds to it)
        // Past these depths from the eye glows and edges fade as (fog / depth)².
        float glowFog = std::numeric_limits<float>::max();
        float edgeFog = std::numeric_limits<float>::max();
        // Every how many-th edge is drawn: fainter than a step of 8-bit
        // colour an edge would vanish, so past that fewer edges draw.
        uint32_t edgeStride = 1;
    };
    // For `nodes` and `edges` in a ball of the layout's radius seen from
    // `distance` in a view `viewPixels` tall with sprites `spritePixels`
    // across: the expected pile-up of sprites and of edge lines on the
    // densest (central) line of sight sets each.
    static DrawStrength drawStrength(uint32_t nodes, uint32_t edges, float distance, float viewPixels,
                                     float spritePixels);
    // The strength of the picture on screen (after currentMVP()).
    DrawStrength currentStrength(float viewPixels, float scale) const;
    // The share of its strength a glow or an edge keeps at `depth`.
    static float fogFactor(float depth, float fogDepth);
    // A point's depth from the eye (its clip w) under `mvp`.
    static float depthOf(const GraphMat4& mvp, const GraphVec4& p);

    // Ids to highlight at the next frame; empty returns to the overview.
    void setPendingHighlight(std::vector<uint32_t> ids);
    bool highlightPending() const { return pendingHighlight_.has_value(); }
    void applyPendingHighlight();
    // The same where the positions live elsewhere (on the GPU): `positionsOf`
    // is asked once, only when a highlight is pending, for the positions of
    // the given ids (in their order).
    using PositionsOf = std::function<std::vector<GraphVec4>(const std::vector<uint32_t>&)>;
    void applyPendingHighlight(const PositionsOf& positionsOf);
    // True once after a highlight changed the weights (the GPU copy follows).
    bool takeHighlightsChanged() { return std::exchange(highlightsChanged_, false); }

    // What a pick is for: a click names the note, a hover labels it.
    enum class PickPurpose { click, hover };
    // The node drawn at a view point (points, top-left origin), or none, on
    // the picture on screen (the CPU route's positions).
    std::optional<uint32_t> pick(QPointF point, QSizeF viewSize, double scale);
    // The same resolved on a worker, its answer delivered through
    // pickResolved(); ignored while another pick is in flight.
    void requestPick(QPointF point, QSizeF viewSize, double scale, PickPurpose purpose);
    bool pickInFlight() const { return pickInFlight_; }
    // Either route's answer: a click on a node shows it (on the background
    // nothing), a hover labels the node under the cursor or none.
    void pickResolved(PickPurpose purpose, std::optional<uint32_t> index);
    std::optional<uint32_t> hovered() const { return hovered_; }
    void setHovered(std::optional<uint32_t> index);
    // The pick over given positions: the highest index whose pick disc
    // covers the point's pixel.
    static std::optional<uint32_t> pickAt(const GraphMat4& mvp, const std::vector<GraphVec4>& positions,
                                          const GraphTables& tables, QPointF point, QSizeF viewSize, double scale);
    // Shows a picked node (from whichever route picked it).
    void showPicked(uint32_t index);
    // The last picked node, if any.
    std::optional<uint32_t> lastPicked() const { return lastPicked_; }

    // The node whose title the view labels (the hovered one, else the
    // picked one), and where it lies in a view of `viewSize` points on the
    // picture on screen; none when off screen or its position is unknown.
    std::optional<uint32_t> labelledNode() const { return hovered_ ? hovered_ : lastPicked_; }
    std::optional<QPointF> labelPoint(QSizeF viewSize) const;
    // On the GPU route positions live on the GPU: the view reads back those
    // of `trackedIds()` each frame and hands them over here.
    void setPositionsOnGpu(bool onGpu) { positionsOnGpu_ = onGpu; }
    std::vector<uint32_t> trackedIds() const;
    void setTrackedPositions(const std::vector<uint32_t>& ids, const std::vector<GraphVec4>& positions);

    // Plain functions of the layout and the camera.
    static uint32_t wang(uint32_t x);
    static float radius(size_t count) { return std::sqrt(float(count)) * 1.4f + 8; }
    static std::vector<GraphVec4> seedPositions(size_t count);
    // Advances nodes [begin, end) from `in` to `out`, updating `velocity`.
    static void physicsStep(const GraphTables& tables, const GraphVec4* in, GraphVec4* out, GraphVec4* velocity,
                            const PhysicsParams& params, uint32_t begin, uint32_t end);
    static GraphMat4 lookAt(GraphVec3 eye, GraphVec3 center, GraphVec3 up);
    static GraphMat4 perspective(float aspect);
    // A view point to its pick pixel in a target of the view's size × scale.
    static std::array<int, 2> pickPixel(QPointF point, QSizeF viewSize, double scale);
    // Where `p` lands in a target of `width` × `height` pixels (top-left
    // origin); none behind the camera or outside the depth range.
    static std::optional<QPointF> project(const GraphMat4& mvp, const GraphVec4& p, float width, float height);
    // Sprites start at 14 points across (their glow fades toward the rim, so
    // smaller ones read as specks); picking covers 4 points more.
    static float pointSize(uint32_t degree, float highlight, float scale) {
        return std::clamp((14 + std::sqrt(float(degree)) * 2 + highlight * 12) * scale, 1.0f, 96.0f);
    }
    static float pickSize(uint32_t degree, float scale) {
        return std::clamp((18 + std::sqrt(float(degree)) * 2) * scale, 1.0f, 100.0f);
    }

signals:
    void statsChanged();
    void lastClickedChanged(const QString& title);
    void hoveredChanged();
    // A pick's answer arrived (either purpose, hit or not).
    void pickFinished();
    void frameReady();
    // Something changed that the view must draw (a highlight, a wake).
    void frameWanted();

private:
    struct Layout;
    void publishStats();
    // What a pan by (dx, dy) points adds to the camera's target.
    GraphVec3 panMove(float dx, float dy, float viewHeight) const;

    GraphHandle graph_;
    GraphTables tables_;
    std::shared_ptr<Layout> layout_;
    std::shared_ptr<const std::vector<GraphVec4>> frame_;
    std::vector<float> highlights_;
    std::optional<std::vector<uint32_t>> pendingHighlight_;
    Camera camera_;
    bool stepInFlight_ = false;
    uint64_t generation_ = 0;
    double fps_ = 0;
    double lastDraw_ = 0;
    uint32_t stepsLeft_ = 0;
    uint32_t stepsTaken_ = 0;
    uint32_t sinceAttach_ = 0;
    bool highlightsChanged_ = false;
    std::optional<uint32_t> lastPicked_;
    std::optional<uint32_t> hovered_;
    QString lastClicked_;
    GraphMat4 shownMVP_{};
    float orbitScale_ = 1;
    bool pickInFlight_ = false;
    bool positionsOnGpu_ = false;
    std::vector<std::pair<uint32_t, GraphVec4>> tracked_; // GPU positions of the labelled nodes
    std::unique_ptr<SerialQueue> layoutQueue_;
    GuiLife<GraphViewModel> life_{this};
};

} // namespace vivirov
