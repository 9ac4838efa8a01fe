/*
 * Draws a shader-based view into an offscreen GL framebuffer and paints the result as an image, or
 * paints a still drawn by the processor instead. The VisibilityGate made in the constructor drives
 * the frame loop at the rate AmbientRate allows and reports changes in visibility. On a GL paint,
 * the context and offscreen surface are made on first use, the program is built once, and the
 * framebuffer is remade whenever the pixel size changes; each frame is then read back into frame_.
 * When drawsStills holds, paintEvent skips GL entirely and reuses frame_ until redraw marks it
 * stale, the size or scale changes, or the loop runs.
 */
#include "VivirovVizivurad/Views/Appearance/AmbientGLView.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOffscreenSurface>
#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <QSurfaceFormat>
#include <QWindow>
#include <unistd.h>

#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"
#include "VivirovVizivurad/Views/Appearance/VisibilityGate.h"

namespace vivirov {

bool AmbientGLView::openGLAvailable() {
    // Asked once: where no context can be made the view stays empty.
    static const bool available = [] {
        // The probe needs no surface: creating the context alone answers the question, and the
        // static keeps that answer for the process.
        QOpenGLContext probe;
        return probe.create();
    }();
    return available;
}

AmbientGLView::AmbientGLView(const QString& name, int frameMillis, int samples, bool depth, QWidget* parent)
    : QWidget(parent), name_(name), samples_(samples), depth_(depth) {
    // The requested interval is lengthened to the software rate where that applies; the gate's
    // callback forwards to the virtual visibilityChanged.
    gate_ = VisibilityGate::frameLoop(this, AmbientRate::frameMillis(frameMillis),
                                      [this](bool visible) { visibilityChanged(visible); });
}

AmbientGLView::~AmbientGLView() { teardown(); }

bool AmbientGLView::isAnimating() const { return gate_->isAnimating(); }

void AmbientGLView::drawStillsWithoutHardwareGL() {
    stillFallback_ = true;
    // drawsStills also needs OpenGL to be missing, software or broken, so on hardware GL this only
    // sets the flag and the frame loop keeps running.
    if (drawsStills()) gate_->setLooping(false);
}

void AmbientGLView::redraw() {
    // Marking the still stale makes the next paintEvent draw it afresh instead of reusing frame_.
    stillStale_ = true;
    update();
}

void AmbientGLView::setStillsLoop(bool looping) {
    if (drawsStills()) gate_->setLooping(looping);
}

bool AmbientGLView::drawsStills() const {
    // A software renderer draws every frame with the processor: the still
    // costs nothing between changes.
    return stillFallback_ && (!openGLAvailable() || AmbientRate::softwareRenderer() || programFailed_);
}

double AmbientGLView::backingScale() const { return window()->windowHandle() ? devicePixelRatioF() : 2.0; }

bool AmbientGLView::makeCurrent() {
    if (!openGLAvailable()) return false;
    // The context is made once; if creation fails, context_ stays null and the next call tries
    // again.
    if (!context_) {
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(format);
        if (!context->create()) return false;
        offscreen_ = std::make_unique<QOffscreenSurface>();
        // The offscreen surface takes the format the context actually got, so the two match when
        // made current.
        offscreen_->setFormat(context->format());
        offscreen_->create();
        context_ = std::move(context);
    }
    return context_->makeCurrent(offscreen_.get());
}

void AmbientGLView::teardown() {
    // Freeing GL objects needs the context current, so nothing is freed when there is no context
    // or it cannot be made current.
    if (!context_ || !makeCurrent()) return;
    // The derived release hook runs only while the program exists.
    if (program_ || vao_) releaseAll();
    target_.reset();
    context_->doneCurrent();
}

void AmbientGLView::releaseAll() {
    if (program_) release();
    program_.reset();
    vao_.reset();
}

void AmbientGLView::initializeSurface() {
    initializeOpenGLFunctions();
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource()) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource()) || !program->link()) {
        // reportedFailure_ limits the log line to one per view.
        if (!reportedFailure_) {
            reportedFailure_ = true;
            // One write, so the line never interleaves with another thread's.
            const QByteArray line = ("[vivirov] " + name_ + " init failed: " + program->log().trimmed() + "\n").toUtf8();
            (void)!::write(2, line.constData(), size_t(line.size()));
        }
        programFailed_ = true;
        // A view that may draw stills stops its loop and repaints as a still; any other view keeps
        // program_ null, and paintSurface then only clears.
        if (drawsStills()) {
            gate_->setLooping(false);
            redraw();
        }
        return;
    }
    program_ = std::move(program);
    vao_ = std::make_unique<QOpenGLVertexArrayObject>();
    vao_->create();
    prepare();
}

void AmbientGLView::paintEvent(QPaintEvent*) {
    if (drawsStills()) {
        const double scale = devicePixelRatioF();
        // For example, a 100x50 widget at scale 1.5 gives a 150x75 image; the floor of 1 keeps a
        // zero-sized widget from making an empty image.
        const QSize pixels(std::max(1, int(width() * scale)), std::max(1, int(height() * scale)));
        // Views above or below repaint this one too: the still is painted
        // again only when it changed, its size changed, or its loop runs.
        if (stillStale_ || isAnimating() || frame_.size() != pixels || frame_.devicePixelRatio() != scale) {
            QImage still(pixels, QImage::Format_ARGB32_Premultiplied);
            still.setDevicePixelRatio(scale);
            still.fill(Qt::transparent);
            paintStill(still);
            ++stills_;
            frame_ = still;
            stillStale_ = false;
        }
        QPainter(this).drawImage(QPoint(0, 0), frame_);
        return;
    }
    if (!makeCurrent()) return;
    if (!initialized_) {
        // The flag is set before the build, so a program that fails is not rebuilt on every frame.
        initialized_ = true;
        initializeSurface();
    }
    const double scale = devicePixelRatioF();
    const QSize pixels(std::max(1, int(width() * scale)), std::max(1, int(height() * scale)));
    // The framebuffer is remade on a resize or a change of scale, with the sampling and depth
    // chosen in the constructor.
    if (!target_ || target_->size() != pixels) {
        QOpenGLFramebufferObjectFormat format;
        format.setSamples(samples_);
        format.setAttachment(depth_ ? QOpenGLFramebufferObject::Depth : QOpenGLFramebufferObject::NoAttachment);
        target_ = std::make_unique<QOpenGLFramebufferObject>(pixels, format);
    }
    target_->bind();
    glViewport(0, 0, pixels.width(), pixels.height());
    paintSurface();
    target_->release();
    // One read-back of the view's own pixels; the window paints it as an image.
    frame_ = target_->toImage(true);
    // The context is released before QPainter draws the image on the widget.
    context_->doneCurrent();
    // Setting the ratio makes the image, drawn at (0, 0), cover the widget's logical size rather
    // than its device-pixel size.
    frame_.setDevicePixelRatio(scale);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), frame_);
}

void AmbientGLView::paintSurface() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | (depth_ ? GL_DEPTH_BUFFER_BIT : 0));
    // Without a program the target is cleared to transparent and frames_ is not counted.
    if (!program_) return;
    ++frames_;
    paintFrame();
}

} // namespace vivirov
