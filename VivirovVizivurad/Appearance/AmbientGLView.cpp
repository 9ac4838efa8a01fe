/*
 * Hosts an OpenGL surface inside a plain widget and runs the GL life cycle for derived views. The
 * inner surface forwards its initialize and paint calls to the view, which builds one shader
 * program and vertex array object, clears each frame and hands drawing to paintFrame. A visibility
 * gate runs the frame loop and reports when it opens and closes. GL objects are freed only with
 * their context current, either when that context is about to go or when teardown is called.
 */
#include "VivirovVizivurad/Appearance/AmbientGLView.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QWindow>
#include <unistd.h>

#include "VivirovVizivurad/Appearance/VisibilityGate.h"

namespace vivirov {

// The GL surface inside the view; the view does the drawing.
class AmbientSurface : public QOpenGLWidget {
public:
    AmbientSurface(AmbientGLView& owner) : QOpenGLWidget(&owner), owner_(owner) {}

protected:
    void initializeGL() override { owner_.initializeSurface(); }
    void paintGL() override { owner_.paintSurface(); }

private:
    AmbientGLView& owner_;
};

bool AmbientGLView::openGLAvailable() {
    // A GL widget on a platform without OpenGL brings the window's flush
    // down, so none is made there.
    static const bool available = [] {
        // The static is initialised once, so the probe context is created only on the first call.
        QOpenGLContext probe;
        return probe.create();
    }();
    return available;
}

AmbientGLView::AmbientGLView(const QString& name, int frameMillis, int samples, bool depth, QWidget* parent)
    : QWidget(parent), name_(name), depth_(depth) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (openGLAvailable()) {
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setAlphaBufferSize(8);
        format.setSamples(samples);
        if (depth) format.setDepthBufferSize(24);
        surface_ = new AmbientSurface(*this);
        surface_->setFormat(format);
        surface_->setAttribute(Qt::WA_AlwaysStackOnTop);
        layout->addWidget(surface_);
    }
    // surface_ is null when OpenGL is missing, and the gate is given that null surface too.
    gate_ = VisibilityGate::frameLoop(this, frameMillis, [this](bool visible) { visibilityChanged(visible); },
                                      surface_);
}

AmbientGLView::~AmbientGLView() { teardown(); }

bool AmbientGLView::isAnimating() const { return gate_->isAnimating(); }

double AmbientGLView::backingScale() const {
    return surface_ && window()->windowHandle() ? surface_->devicePixelRatioF() : 2.0;
}

void AmbientGLView::teardown() {
    // Returns without touching the context when there is no surface, no context yet, or nothing
    // built.
    if (!surface_ || !surface_->context() || (!program_ && !vao_)) return;
    surface_->makeCurrent();
    releaseAll();
    surface_->doneCurrent();
}

void AmbientGLView::releaseAll() {
    if (program_) release();
    program_.reset();
    vao_.reset();
}

void AmbientGLView::initializeSurface() {
    // initializeGL can run again for a new context, so objects from an earlier one are dropped
    // first.
    releaseAll();
    initializeOpenGLFunctions();
    // A view moved to another window gets a new context: free what the old one held.
    connect(surface_->context(), &QOpenGLContext::aboutToBeDestroyed, this, &AmbientGLView::teardown,
            Qt::UniqueConnection);
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource()) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource()) || !program->link()) {
        if (!reportedFailure_) {
            reportedFailure_ = true;
            // One write, so the line never interleaves with another thread's.
            const QByteArray line = ("[vivirov] " + name_ + " init failed: " + program->log().trimmed() + "\n").toUtf8();
            (void)!::write(2, line.constData(), size_t(line.size()));
        }
        // On failure the local program is discarded and program_ stays null, so paintSurface only
        // clears.
        return;
    }
    program_ = std::move(program);
    vao_ = std::make_unique<QOpenGLVertexArrayObject>();
    vao_->create();
    prepare();
}

void AmbientGLView::paintSurface() {
    glClearColor(0, 0, 0, 0);
    // The depth bit is cleared only when the view asked for a depth buffer.
    glClear(GL_COLOR_BUFFER_BIT | (depth_ ? GL_DEPTH_BUFFER_BIT : 0));
    if (!program_) return;
    ++frames_;
    paintFrame();
}

} // namespace vivirov
