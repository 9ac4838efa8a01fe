#include "VivirovVizivurad/Appearance/AmbientGLView.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QSurfaceFormat>
#include <unistd.h>

#include "VivirovVizivurad/Appearance/VisibilityGate.h"

namespace vivirov {

AmbientGLView::AmbientGLView(const QString& name, int frameMillis, int samples, bool depth, QWidget* parent)
    : QOpenGLWidget(parent), name_(name) {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    format.setSamples(samples);
    if (depth) format.setDepthBufferSize(24);
    setFormat(format);
    setAttribute(Qt::WA_AlwaysStackOnTop);
    gate_ = VisibilityGate::frameLoop(this, frameMillis, [this](bool visible) { visibilityChanged(visible); });
}

AmbientGLView::~AmbientGLView() { teardown(); }

bool AmbientGLView::isAnimating() const { return gate_->isAnimating(); }

void AmbientGLView::teardown() {
    if (!context() || (!program_ && !vao_)) return;
    makeCurrent();
    releaseAll();
    doneCurrent();
}

void AmbientGLView::releaseAll() {
    if (program_) release();
    program_.reset();
    vao_.reset();
}

void AmbientGLView::initializeGL() {
    releaseAll();
    initializeOpenGLFunctions();
    // A view moved to another window gets a new context: free what the old one held.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { teardown(); }, Qt::UniqueConnection);
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource()) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource()) || !program->link()) {
        if (!reportedFailure_) {
            reportedFailure_ = true;
            // One write, so the line never interleaves with another thread's.
            const QByteArray line = ("[vivirov] " + name_ + " init failed: " + program->log().trimmed() + "\n").toUtf8();
            (void)!::write(2, line.constData(), size_t(line.size()));
        }
        return;
    }
    program_ = std::move(program);
    vao_ = std::make_unique<QOpenGLVertexArrayObject>();
    vao_->create();
    prepare();
}

bool AmbientGLView::beginFrame(bool clearDepth) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | (clearDepth ? GL_DEPTH_BUFFER_BIT : 0));
    if (!program_) return false;
    ++frames_;
    return true;
}

} // namespace vivirov
