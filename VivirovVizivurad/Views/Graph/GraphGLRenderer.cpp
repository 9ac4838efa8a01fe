/*
 * Runs the graph layout on the GPU and draws and picks from the result through an OpenGL 4.3 core
 * context. buildPipelines compiles the physics compute program and the node, edge and pick
 * programs. attach then uploads the node and edge tables and creates two ping-pong position
 * buffers, a motion buffer and a highlight buffer. step runs one compute pass from
 * positions_[cur_] into the other buffer and flips cur_; draw, startPick and the read-backs all
 * read positions_[cur_]. Picks and read-backs issue GPU work plus a fence, and pollPick or
 * takeReadback collects the result once it signals. Every call needs the context current.
 */
#include "VivirovVizivurad/Views/Graph/GraphGLRenderer.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QSurfaceFormat>

#include <cmath>
#include <string>

#include "VivirovKit/Support/Log.h"
#include "VivirovVizivurad/Views/Graph/GraphShaders.h"

#ifndef GL_LOWER_LEFT
// Defined here when the GL headers lack them, for the glClipControl calls in draw and startPick.
#define GL_LOWER_LEFT 0x8CA1
#endif
#ifndef GL_ZERO_TO_ONE
#define GL_ZERO_TO_ONE 0x935F
#endif
#ifndef GL_NEGATIVE_ONE_TO_ONE
#define GL_NEGATIVE_ONE_TO_ONE 0x935E
#endif

namespace vivirov {
namespace {

// Nodes per work group in step's dispatch count.
constexpr GLuint kWorkGroup = 256;

void bindBase(QOpenGLFunctions_4_3_Core& gl, GLuint binding, GLuint buffer) {
    gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
}

} // namespace

GraphGLRenderer::GraphGLRenderer() = default;
GraphGLRenderer::~GraphGLRenderer() { release(); }

// Starts from the application's default format and asks for a 4.3 core profile with no
// multisampling and no depth buffer; draw disables depth testing anyway.
QSurfaceFormat GraphGLRenderer::format() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSamples(0);
    format.setDepthBufferSize(0);
    return format;
}

bool GraphGLRenderer::supports(const QOpenGLContext* context) {
    if (!context || context->isOpenGLES()) return false;
    const auto [major, minor] = context->format().version();
    return major > 4 || (major == 4 && minor >= 3);
}

bool GraphGLRenderer::available() {
    // Probed once per process, on the first call, with a throwaway context; the function-local
    // static caches the answer.
    static const bool answer = [] {
        QOpenGLContext probe;
        probe.setFormat(format());
        return probe.create() && supports(&probe);
    }();
    return answer;
}

// With a fragment source, vertex holds the vertex shader; with a null fragment, it holds a compute
// shader. On failure, error receives the trimmed program log and null is returned.
std::unique_ptr<QOpenGLShaderProgram> GraphGLRenderer::program(const char* vertex, const char* fragment,
                                                               QString& error) {
    auto program = std::make_unique<QOpenGLShaderProgram>();
    const bool built = fragment ? program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertex) &&
                                      program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment)
                                : program->addShaderFromSourceCode(QOpenGLShader::Compute, vertex);
    if (built && program->link()) return program;
    error = program->log().trimmed();
    return nullptr;
}

bool GraphGLRenderer::buildPipelines() {
    if (!functions_) functions_ = initializeOpenGLFunctions();
    // This default message stands when the context is missing or too old, so the log line still
    // names a cause.
    QString error = QStringLiteral("no OpenGL 4.3 context");
    if (functions_ && supports(QOpenGLContext::currentContext())) {
        physics_ = program(graphshaders::physicsCompute, nullptr, error);
        // Each program is built only if the previous one succeeded, so a non-null pick_ means all
        // four exist.
        if (physics_) nodes_ = program(graphshaders::nodeVertex, graphshaders::nodeFragment, error);
        if (nodes_) edges_ = program(graphshaders::edgeVertex, graphshaders::edgeFragment, error);
        if (edges_) pick_ = program(graphshaders::pickVertex, graphshaders::pickFragment, error);
    }
    // On any failure, the programs already built are dropped so none remains half-built.
    if (!pick_) {
        physics_.reset();
        nodes_.reset();
        edges_.reset();
        logLine("[graph] pipeline build failed: " + error.toStdString());
        return false;
    }
    // A core profile draws only with a vertex array object bound, even though the shaders fetch
    // from storage buffers.
    vao_ = std::make_unique<QOpenGLVertexArrayObject>();
    vao_->create();
    const auto [major, minor] = QOpenGLContext::currentContext()->format().version();
    // glClipControl exists from 4.5 or through the extension; otherwise it is not looked up, and
    // the clip-control calls are skipped whenever clipControl_ is null.
    if (major > 4 || (major == 4 && minor >= 5) || QOpenGLContext::currentContext()->hasExtension("GL_ARB_clip_control"))
        clipControl_ = reinterpret_cast<ClipControl>(QOpenGLContext::currentContext()->getProcAddress("glClipControl"));
    return true;
}

QString GraphGLRenderer::deviceName() {
    if (!functions_) functions_ = initializeOpenGLFunctions();
    // Falls back to "unknown" when the functions cannot be initialised or the driver returns no
    // renderer string.
    const auto* name = functions_ ? reinterpret_cast<const char*>(glGetString(GL_RENDERER)) : nullptr;
    return name ? QString::fromLatin1(name) : QStringLiteral("unknown");
}

bool GraphGLRenderer::attach(const GraphTables& tables) {
    // Refuses before the pipelines exist or for an empty node table; an empty edge table is
    // accepted.
    if (!hasPipelines() || tables.nodeCount == 0) return false;
    // A pick of the previous graph is dropped with it.
    if (pickFence_) glDeleteSync(pickFence_);
    pickFence_ = nullptr;
    // freeBuffers also drops any read-back in flight against the previous graph.
    freeBuffers();
    const GLsizeiptr n = tables.nodeCount;
    // OpenGL cannot wrap the file's mapping: the tables go up once, as they lie.
    GLuint buffers[6];
    glGenBuffers(6, buffers);
    nodeTable_ = buffers[0];
    edgeTable_ = buffers[1];
    positions_[0] = buffers[2];
    positions_[1] = buffers[3];
    motion_ = buffers[4];
    highlights_ = buffers[5];
    // Clears earlier error flags so the check after the uploads sees only errors raised by them.
    while (glGetError() != GL_NO_ERROR) {}
    auto upload = [&](GLuint buffer, GLsizeiptr bytes, const void* data) {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        // An empty table still needs storage to bind.
        glBufferData(GL_SHADER_STORAGE_BUFFER, std::max<GLsizeiptr>(bytes, 16), data, GL_STATIC_DRAW);
    };
    upload(nodeTable_, n * GLsizeiptr(GraphTables::kNodeBytes), tables.nodes);
    upload(edgeTable_, GLsizeiptr(tables.edgeCount) * GLsizeiptr(GraphTables::kEdgeBytes),
           tables.edgeCount ? tables.edges : nullptr);
    // positions_[0] starts at the seeded layout. positions_[1] gets storage only, because the
    // first step writes it before anything reads it.
    const std::vector<GraphVec4> seeded = GraphViewModel::seedPositions(size_t(n));
    const std::vector<GraphVec4> zero(size_t(n), GraphVec4{0, 0, 0, 0});
    upload(positions_[0], n * 16, seeded.data());
    upload(positions_[1], n * 16, nullptr);
    upload(motion_, n * 16, zero.data());
    // Highlights take 4 bytes per node, so n × 4 bytes of the zero vector suffice.
    upload(highlights_, n * 4, zero.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // Any error during the uploads frees every buffer again and reports that nothing was attached.
    if (glGetError() != GL_NO_ERROR) {
        logLine("[graph] GPU layout buffers failed at " + std::to_string(n) +
                " nodes (memory pressure?) \u2014 not attaching");
        freeBuffers();
        return false;
    }
    cur_ = 0;
    nodeCount_ = tables.nodeCount;
    edgeCount_ = tables.edgeCount;
    // Bytes copied to the GPU: the node records plus the edge records, as uploaded above.
    copiedBytes_ = uint64_t(nodeCount_) * GraphTables::kNodeBytes + uint64_t(edgeCount_) * GraphTables::kEdgeBytes;
    return true;
}

// Bindings 0 and 1 hold the tables for the physics, edge, node and pick programs alike.
void GraphGLRenderer::bindTables() {
    bindBase(*this, 0, nodeTable_);
    bindBase(*this, 1, edgeTable_);
}

void GraphGLRenderer::step(GraphViewModel::PhysicsParams params) {
    if (!attached()) return;
    bindTables();
    // Reads from the current positions and writes to the other buffer, so no invocation reads a
    // slot another one is writing.
    bindBase(*this, 2, positions_[cur_]);
    bindBase(*this, 3, positions_[1 - cur_]);
    bindBase(*this, 4, motion_);
    physics_->bind();
    GLuint id = physics_->programId();
    glUniform1ui(glGetUniformLocation(id, "nodeCount"), nodeCount_);
    glUniform1ui(glGetUniformLocation(id, "edgeCount"), edgeCount_);
    glUniform1ui(glGetUniformLocation(id, "frame"), params.frame);
    glUniform1f(glGetUniformLocation(id, "dt"), params.dt);
    glUniform1f(glGetUniformLocation(id, "gravity"), params.gravity);
    glUniform1f(glGetUniformLocation(id, "spring"), params.spring);
    glUniform1f(glGetUniformLocation(id, "repulse"), params.repulse);
    glUniform1f(glGetUniformLocation(id, "damping"), params.damping);
    glUniform1ui(glGetUniformLocation(id, "sampleCount"), params.sampleCount);
    // Rounds up to whole groups; for example, 1000 nodes give (1000 + 255) / 256 = 4 groups.
    glDispatchCompute((nodeCount_ + kWorkGroup - 1) / kWorkGroup, 1, 1);
    // The next step and the draws read what this one wrote.
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    physics_->release();
    // After the flip, positions_[cur_] holds the step just written.
    cur_ = 1 - cur_;
}

std::optional<double> GraphGLRenderer::timeSteps(GraphViewModel::PhysicsParams params, int iterations) {
    // Gives nothing without an attached graph or with no iterations to time.
    if (!attached() || iterations <= 0) return std::nullopt;
    GLuint queries[2] = {0, 0};
    glGenQueries(2, queries);
    // Clears earlier errors so the check below sees only errors from the queries and steps.
    while (glGetError() != GL_NO_ERROR) {}
    glQueryCounter(queries[0], GL_TIMESTAMP);
    // Frames run from 1 to iterations; the benchmark's warm-up step used frame 0.
    for (int k = 1; k <= iterations; ++k) {
        params.frame = uint32_t(k);
        step(params);
    }
    glQueryCounter(queries[1], GL_TIMESTAMP);
    GLuint64 start = 0, end = 0;
    // GL_QUERY_RESULT makes the CPU wait until the GPU has reached each timestamp.
    glGetQueryObjectui64v(queries[0], GL_QUERY_RESULT, &start);
    glGetQueryObjectui64v(queries[1], GL_QUERY_RESULT, &end);
    // end must exceed start, which rejects zero or missing timestamps. Nanoseconds become
    // milliseconds; for example, 15,000,000 ns gives 15 ms.
    const bool ok = glGetError() == GL_NO_ERROR && end > start;
    glDeleteQueries(2, queries);
    if (!ok) return std::nullopt;
    return double(end - start) / 1e6;
}

void GraphGLRenderer::setHighlights(const std::vector<float>& weights) {
    // A weight vector shorter than the node count is ignored whole; entries past nodeCount_ are
    // never uploaded.
    if (!attached() || weights.size() < nodeCount_) return;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, highlights_);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(nodeCount_) * 4, weights.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// Shared by the edge, node and pick programs, which all take these four uniforms.
void GraphGLRenderer::setDrawUniforms(QOpenGLShaderProgram& program, const GraphMat4& mvp, float time,
                                      float pointScale) {
    const GLuint id = program.programId();
    glUniformMatrix4fv(glGetUniformLocation(id, "mvp"), 1, GL_FALSE, mvp.data());
    glUniform1f(glGetUniformLocation(id, "time"), time);
    glUniform1ui(glGetUniformLocation(id, "nodeCount"), nodeCount_);
    glUniform1f(glGetUniformLocation(id, "pointScale"), pointScale);
}

void GraphGLRenderer::draw(const GraphMat4& mvp, float time, float pointScale, int width, int height,
                           GraphViewModel::DrawStrength strength) {
    // The clear happens even when detached, so an empty view still shows the background.
    glViewport(0, 0, width, height);
    glClearColor(clearRed, clearGreen, clearBlue, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!attached()) return;
    // Switches to a zero-to-one depth range for these draws and restores the default at the end,
    // so other code in the context keeps the usual range.
    if (clipControl_) clipControl_(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Additive blending, so overlapping edges and glows brighten rather than cover one another.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    vao_->bind();
    bindTables();
    bindBase(*this, 2, positions_[cur_]);
    bindBase(*this, 5, highlights_);
    if (edgeCount_ > 0) {
        edges_->bind();
        setDrawUniforms(*edges_, mvp, time, pointScale);
        glUniform1f(glGetUniformLocation(edges_->programId(), "edgeAlpha"), strength.edgeAlpha);
        glUniform1f(glGetUniformLocation(edges_->programId(), "fogDepth"), strength.edgeFog);
        // The stride is at least 1, and the instance count is rounded up; for example, 10 edges at
        // stride 3 give 4 instances.
        const uint32_t stride = std::max(strength.edgeStride, 1u);
        glUniform1ui(glGetUniformLocation(edges_->programId(), "edgeStride"), stride);
        // Two vertices per instance, so each instance draws one line.
        glDrawArraysInstanced(GL_LINES, 0, 2, GLsizei((edgeCount_ + stride - 1) / stride));
    }
    nodes_->bind();
    setDrawUniforms(*nodes_, mvp, time, pointScale);
    glUniform1f(glGetUniformLocation(nodes_->programId(), "glowBase"), strength.glow);
    glUniform1f(glGetUniformLocation(nodes_->programId(), "fogDepth"), strength.glowFog);
    // One point per node, with the node chosen by the instance index.
    glDrawArraysInstanced(GL_POINTS, 0, 1, GLsizei(nodeCount_));
    nodes_->release();
    vao_->release();
    glDisable(GL_BLEND);
    if (clipControl_) clipControl_(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
}

bool GraphGLRenderer::startPick(const GraphMat4& mvp, float pointScale, int width, int height, int px, int py) {
    // Only one pick may be in flight; a pending fence refuses a new one.
    if (!attached() || pickFence_ || width <= 0 || height <= 0) return false;
    GLint previous = 0;
    // The caller's draw framebuffer is remembered and rebound at the end, whether or not the pick
    // started.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    // The integer pick target is recreated only when the requested size changes.
    if (!pickFramebuffer_ || pickWidth_ != width || pickHeight_ != height) {
        if (pickFramebuffer_) glDeleteFramebuffers(1, &pickFramebuffer_);
        if (pickTexture_) glDeleteTextures(1, &pickTexture_);
        glGenTextures(1, &pickTexture_);
        glBindTexture(GL_TEXTURE_2D, pickTexture_);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32UI, width, height);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &pickFramebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, pickFramebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pickTexture_, 0);
        pickWidth_ = width;
        pickHeight_ = height;
    }
    // The 4-byte pack buffer is made once and reused by every pick.
    if (!pickPixel_) {
        glGenBuffers(1, &pickPixel_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pickPixel_);
        glBufferData(GL_PIXEL_PACK_BUFFER, 4, nullptr, GL_STREAM_READ);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, pickFramebuffer_);
    bool started = false;
    // With an incomplete framebuffer nothing is drawn and false is returned, after the previous
    // framebuffer is restored.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glViewport(0, 0, width, height);
        const GLuint background[4] = {0, 0, 0, 0};
        // Background is 0, which pollPick reads as no node.
        glClearBufferuiv(GL_COLOR, 0, background);
        if (clipControl_) clipControl_(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_PROGRAM_POINT_SIZE);
        vao_->bind();
        bindTables();
        bindBase(*this, 2, positions_[cur_]);
        bindBase(*this, 5, highlights_);
        pick_->bind();
        setDrawUniforms(*pick_, mvp, 0, pointScale);
        glDrawArraysInstanced(GL_POINTS, 0, 1, GLsizei(nodeCount_));
        pick_->release();
        vao_->release();
        if (clipControl_) clipControl_(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
        // The one pixel goes into a buffer of ours; the target's rows run bottom-up.
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pickPixel_);
        // Coordinates are clamped into the target and y is flipped; for example, with height 100
        // and py 10 the row read is 89.
        glReadPixels(std::clamp(px, 0, width - 1), height - 1 - std::clamp(py, 0, height - 1), 1, 1, GL_RED_INTEGER,
                     GL_UNSIGNED_INT, nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        // The flush sends the fence to the GPU so that later polls can see it signal.
        pickFence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        started = pickFence_ != nullptr;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    return started;
}

// Polls with a zero timeout and gives nothing while the fence is pending. Once it is resolved, it
// returns true when signalled and false when the wait failed, deleting the fence and clearing it
// either way so a new one can start.
std::optional<bool> GraphGLRenderer::takeFence(GLsync& fence) {
    if (!fence) return std::nullopt;
    const GLenum state = glClientWaitSync(fence, 0, 0);
    if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED && state != GL_WAIT_FAILED)
        return std::nullopt;
    glDeleteSync(fence);
    fence = nullptr;
    return state != GL_WAIT_FAILED;
}

// An outer nothing means the pick is still pending. An inner nothing means no node was under the
// pixel or the wait failed. Otherwise the target held id + 1, so 8 gives node 7.
std::optional<std::optional<uint32_t>> GraphGLRenderer::pollPick() {
    const std::optional<bool> done = takeFence(pickFence_);
    if (!done) return std::nullopt;
    GLuint value = 0;
    if (*done) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pickPixel_);
        glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, 4, &value);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    return value != 0 ? std::optional<uint32_t>(value - 1) : std::nullopt;
}

std::optional<uint32_t> GraphGLRenderer::pick(const GraphMat4& mvp, float pointScale, int width, int height, int px,
                                              int py) {
    if (!startPick(mvp, pointScale, width, height, px, py)) return std::nullopt;
    // Waits up to ten seconds, flushing first; the loop then polls until takeFence resolves the
    // fence.
    glClientWaitSync(pickFence_, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(10) * 1000 * 1000 * 1000);
    for (;;)
        if (auto answer = pollPick()) return *answer;
}

bool GraphGLRenderer::startReadback(const std::vector<uint32_t>& ids, bool motion) {
    // Only one read-back may be in flight at a time.
    if (!attached() || readbackFence_) return false;
    std::vector<uint32_t> kept;
    // Ids beyond the graph are dropped, and the rest keep their order.
    for (uint32_t id : ids)
        if (id < nodeCount_) kept.push_back(id);
    const GLsizeiptr motionBytes = motion ? GLsizeiptr(nodeCount_) * 16 : 0;
    // The motion block comes first, then 16 bytes per kept id. For example, 1000 nodes with motion
    // and 3 ids need 16,000 + 48 = 16,048 bytes, with id k at 16,000 + 16k.
    const GLsizeiptr bytes = motionBytes + GLsizeiptr(kept.size()) * 16;
    if (bytes == 0) return false;
    if (!readbackBuffer_) glGenBuffers(1, &readbackBuffer_);
    glBindBuffer(GL_COPY_WRITE_BUFFER, readbackBuffer_);
    // The buffer only grows; a smaller request reuses the larger storage.
    if (readbackCapacity_ < bytes) {
        glBufferData(GL_COPY_WRITE_BUFFER, bytes, nullptr, GL_STREAM_READ);
        readbackCapacity_ = bytes;
    }
    // The copies read what the layout step wrote.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    if (motion) {
        glBindBuffer(GL_COPY_READ_BUFFER, motion_);
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, motionBytes);
    }
    glBindBuffer(GL_COPY_READ_BUFFER, positions_[cur_]);
    for (size_t k = 0; k < kept.size(); ++k)
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, GLintptr(kept[k]) * 16,
                            motionBytes + GLintptr(k) * 16, 16);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    readbackFence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    // The ids and motion flag are kept so takeReadback knows the layout it is reading.
    readbackIds_ = std::move(kept);
    readbackMotion_ = motion;
    return readbackFence_ != nullptr;
}

std::optional<GraphGLRenderer::Readback> GraphGLRenderer::takeReadback() {
    const std::optional<bool> done = takeFence(readbackFence_);
    // Gives nothing while the fence is pending or when the wait failed.
    if (!done || !*done) return std::nullopt;
    // The copy is done: reading our buffer now costs no wait on the GPU.
    Readback out;
    out.ids = std::move(readbackIds_);
    out.positions.resize(out.ids.size());
    // Uses the current node count; attach drops any read-back before the count can change.
    const GLsizeiptr motionBytes = readbackMotion_ ? GLsizeiptr(nodeCount_) * 16 : 0;
    glBindBuffer(GL_COPY_READ_BUFFER, readbackBuffer_);
    if (readbackMotion_) {
        std::vector<GraphVec4> motion(nodeCount_);
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, motionBytes, motion.data());
        out.meanSpeed = GraphViewModel::meanSpeed(motion.data(), nodeCount_);
    }
    if (!out.ids.empty())
        glGetBufferSubData(GL_COPY_READ_BUFFER, motionBytes, GLsizeiptr(out.ids.size()) * 16, out.positions.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return out;
}

void GraphGLRenderer::dropReadback() {
    if (readbackFence_) glDeleteSync(readbackFence_);
    readbackFence_ = nullptr;
    readbackIds_.clear();
}

// Synchronous: reading the buffer makes the CPU wait for the GPU's pending steps.
std::vector<GraphVec4> GraphGLRenderer::positions() {
    std::vector<GraphVec4> out(nodeCount_);
    if (!attached()) return out;
    // The barrier makes the read see what the compute steps wrote.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, positions_[cur_]);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(nodeCount_) * 16, out.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return out;
}

std::vector<GraphVec4> GraphGLRenderer::positionsOf(const std::vector<uint32_t>& ids) {
    // Ids beyond the graph, and every id when detached, keep zero positions.
    std::vector<GraphVec4> out(ids.size(), GraphVec4{0, 0, 0, 0});
    if (!attached()) return out;
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, positions_[cur_]);
    for (size_t k = 0; k < ids.size(); ++k)
        if (ids[k] < nodeCount_) glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, GLintptr(ids[k]) * 16, 16, out[k].data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return out;
}

// Synchronous like positions(); the benchmark calls it to wait for its warm-up step.
float GraphGLRenderer::meanSpeed() {
    if (!attached()) return 0;
    std::vector<GraphVec4> motion(nodeCount_);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, motion_);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(nodeCount_) * 16, motion.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return GraphViewModel::meanSpeed(motion.data(), nodeCount_);
}

void GraphGLRenderer::freeBuffers() {
    // Without functions no GL object was ever created, so there is nothing to delete.
    if (!functions_) return;
    // A read-back in flight belongs to the buffers that go.
    dropReadback();
    if (readbackBuffer_) glDeleteBuffers(1, &readbackBuffer_);
    readbackBuffer_ = 0;
    readbackCapacity_ = 0;
    GLuint buffers[6] = {nodeTable_, edgeTable_, positions_[0], positions_[1], motion_, highlights_};
    // glDeleteBuffers ignores zero names, so this also runs safely before any attach.
    glDeleteBuffers(6, buffers);
    nodeTable_ = edgeTable_ = positions_[0] = positions_[1] = motion_ = highlights_ = 0;
    nodeCount_ = edgeCount_ = 0;
}

void GraphGLRenderer::release() {
    // Does nothing without a current context, since every deletion below is a GL call.
    if (!functions_ || !QOpenGLContext::currentContext()) return;
    freeBuffers();
    if (pickFramebuffer_) glDeleteFramebuffers(1, &pickFramebuffer_);
    if (pickTexture_) glDeleteTextures(1, &pickTexture_);
    if (pickPixel_) glDeleteBuffers(1, &pickPixel_);
    if (pickFence_) glDeleteSync(pickFence_);
    pickFramebuffer_ = pickTexture_ = pickPixel_ = 0;
    pickFence_ = nullptr;
    pickWidth_ = pickHeight_ = 0;
    physics_.reset();
    nodes_.reset();
    edges_.reset();
    pick_.reset();
    vao_.reset();
}

} // namespace vivirov
