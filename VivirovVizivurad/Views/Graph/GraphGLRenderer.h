#pragma once
#include <QOpenGLFunctions_4_3_Core>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "VivirovVizivurad/Core/Knowledge/GraphTables.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"

class QOpenGLContext;
class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;

namespace vivirov {

// The graph on the GPU: a compute program advances the layout (positions
// and motion vectors never leave the GPU, in two position buffers that
// alternate), instanced points and lines draw it with additive blending,
// and a click is resolved by drawing node indices into an integer target
// and reading back the one pixel under the cursor. Needs an OpenGL 4.3
// context current on the calling thread for every call, the destructor
// included (call release() first where the context goes before the object).
class GraphGLRenderer : protected QOpenGLFunctions_4_3_Core {
public:
    static constexpr float clearRed = 0.02f, clearGreen = 0.03f, clearBlue = 0.06f;

    GraphGLRenderer();
    ~GraphGLRenderer();
    GraphGLRenderer(const GraphGLRenderer&) = delete;
    GraphGLRenderer& operator=(const GraphGLRenderer&) = delete;

    // Whether `context` can run the layout (OpenGL 4.3 core or later).
    static bool supports(const QOpenGLContext* context);
    // Whether this machine gives such contexts at all (asked once).
    static bool available();
    // The format the graph's contexts ask for.
    static QSurfaceFormat format();

    // Builds the four programs on the current context; false after logging
    // "[graph] pipeline build failed: <error>".
    bool buildPipelines();
    bool hasPipelines() const { return physics_ != nullptr; }
    // The renderer's name (GL_RENDERER), for labels.
    QString deviceName();

    // Copies the tables into GPU buffers once (OpenGL cannot wrap the file's
    // mapping) and seeds the layout; false, and nothing held, without nodes
    // or when the buffers cannot be made. Attaching again replaces the
    // previous graph.
    bool attach(const GraphTables& tables);
    // Bytes of node and edge records the last attach copied.
    uint64_t copiedBytes() const { return copiedBytes_; }
    bool attached() const { return nodeCount_ > 0; }
    uint32_t nodeCount() const { return nodeCount_; }

    // One layout step with the given parameters (nodeCount is the attached one).
    void step(GraphViewModel::PhysicsParams params);
    // Milliseconds the GPU spent on `iterations` steps (frames 1 to
    // iterations), measured by timer queries around them; none when the
    // driver gives no timings. Waits for the answer (benchmarks).
    std::optional<double> timeSteps(GraphViewModel::PhysicsParams params, int iterations);
    void setHighlights(const std::vector<float>& weights);
    // Draws into the bound framebuffer of `width` × `height` pixels, edges
    // and glows at `strength`.
    void draw(const GraphMat4& mvp, float time, float pointScale, int width, int height,
              GraphViewModel::DrawStrength strength = {});
    // Starts a pick of pixel (px, py), top-left origin, of a pick target of
    // `width` × `height` pixels: node indices are drawn and the one pixel's
    // read is queued behind a fence, so nothing waits for the GPU. False
    // (nothing started) while not attached or while a pick is in flight.
    bool startPick(const GraphMat4& mvp, float pointScale, int width, int height, int px, int py);
    bool pickInFlight() const { return pickFence_ != nullptr; }
    // The started pick's answer once the GPU has it: none while it is still
    // being drawn, then the node (or none on the background). Never waits.
    std::optional<std::optional<uint32_t>> pollPick();
    // A pick waited for (tests and benchmarks).
    std::optional<uint32_t> pick(const GraphMat4& mvp, float pointScale, int width, int height, int px, int py);

    // Read-backs that never wait, for what each frame needs (the labelled
    // notes' positions, the rest rule's motion check): startReadback copies
    // the positions of `ids` and, when `motion` is set, the whole motion
    // buffer into a buffer of ours behind a fence; takeReadback hands them
    // over once the GPU has done the copy (a frame or more later), and
    // nothing before. One at a time: false while one is in flight, while not
    // attached, or with nothing to read. Attaching again drops it.
    struct Readback {
        std::vector<uint32_t> ids;
        std::vector<GraphVec4> positions; // of `ids`, in their order
        std::optional<float> meanSpeed;   // when the motion was read
    };
    bool startReadback(const std::vector<uint32_t>& ids, bool motion);
    bool readbackInFlight() const { return readbackFence_ != nullptr; }
    std::optional<Readback> takeReadback();

    // Read-backs that wait for the GPU, for rare moments (a highlight, tests).
    std::vector<GraphVec4> positions();
    // The current positions of just `ids` (in their order; a zero vector for
    // an id past the graph): what a highlight or a label needs.
    std::vector<GraphVec4> positionsOf(const std::vector<uint32_t>& ids);
    // The mean length of the motion vectors.
    float meanSpeed();

    // Frees every GL object (the context current).
    void release();

private:
    std::unique_ptr<QOpenGLShaderProgram> program(const char* vertex, const char* fragment, QString& error);
    void bindTables();
    void setDrawUniforms(QOpenGLShaderProgram& program, const GraphMat4& mvp, float time, float pointScale);
    void freeBuffers();
    void dropReadback();
    // A fence asked without waiting: none while the GPU is still at it;
    // once it is done, whether it signalled (false: the wait failed), with
    // the fence deleted and cleared.
    std::optional<bool> takeFence(GLsync& fence);

    bool functions_ = false;
    // glClipControl where the driver has it (OpenGL 4.5): the projection maps
    // depth to 0…1, and so should clipping.
    using ClipControl = void (*)(GLenum, GLenum);
    ClipControl clipControl_ = nullptr;
    std::unique_ptr<QOpenGLShaderProgram> physics_, nodes_, edges_, pick_;
    std::unique_ptr<QOpenGLVertexArrayObject> vao_;
    // Tables, two position buffers, motion vectors, highlights.
    GLuint nodeTable_ = 0, edgeTable_ = 0, positions_[2] = {0, 0}, motion_ = 0, highlights_ = 0;
    int cur_ = 0;
    uint32_t nodeCount_ = 0, edgeCount_ = 0;
    GLuint pickFramebuffer_ = 0, pickTexture_ = 0, pickPixel_ = 0;
    int pickWidth_ = 0, pickHeight_ = 0;
    GLsync pickFence_ = nullptr;
    GLuint readbackBuffer_ = 0;
    GLsizeiptr readbackCapacity_ = 0;
    GLsync readbackFence_ = nullptr;
    std::vector<uint32_t> readbackIds_;
    bool readbackMotion_ = false;
    uint64_t copiedBytes_ = 0;
};

} // namespace vivirov
