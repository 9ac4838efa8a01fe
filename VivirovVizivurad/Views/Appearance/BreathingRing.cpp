/*
 * Drives a rounded ring overlay from the swarm's token rate and entropy, drawing it either with
 * the ring shader or, without hardware OpenGL, by painting a still pixel by pixel with the same
 * RingRenderer maths. Both paint paths build their uniforms from the seconds since construction
 * and keep them in `last_`. The constructor ties the still loop to the swarm's `drivesChanged`
 * signal.
 */
#include "VivirovVizivurad/Views/Appearance/BreathingRing.h"

#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

namespace vivirov {

BreathingRing::BreathingRing(SwarmOrchestrator& swarm, double cornerRadius, QWidget* parent,
                             const char* fragmentSource)
    : AmbientGLView(QStringLiteral("OpenGLBreathingRing"), frameMillis, 0, false, parent), swarm_(swarm),
      cornerRadius_(cornerRadius), fragmentSource_(fragmentSource), start_(Clock::current().uptimeNanos()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    drawStillsWithoutHardwareGL();
    // The still loop runs only while tps is above zero; the immediate redraw repaints the still at
    // the moment the stream starts or stops, not just on the next tick.
    auto follow = [this] {
        setStillsLoop(swarm_.tps() > 0);
        if (drawsStills()) redraw();
    };
    connect(&swarm_, &SwarmOrchestrator::drivesChanged, this, follow);
    // Run once so the loop matches the swarm's state before any signal arrives.
    follow();
}

BreathingRing::~BreathingRing() { teardown(); }

const char* BreathingRing::vertexSource() const { return RingRenderer::vertexShader(); }

const char* BreathingRing::fragmentSource() const {
    // A null override falls back to the renderer's own shader.
    return fragmentSource_ ? fragmentSource_ : RingRenderer::fragmentShader();
}

void BreathingRing::paintStill(QImage& image) {
    const double seconds = double(Clock::current().uptimeNanos() - start_) / 1e9;
    last_ = RingRenderer::uniforms(width(), height(), image.devicePixelRatio(), seconds, swarm_.pseudoEntropy(),
                                   swarm_.tps(), cornerRadius_);
    // The shader's rows count from the bottom, the image's from the top; the
    // reference takes the image's.
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const std::array<float, 4> c = RingRenderer::ringPixel(last_, x + 0.5f, y + 0.5f);
            // Fully transparent pixels are left as they were in the image.
            if (c[3] <= 0) continue;
            // Each channel is rounded to the nearest byte: 0.5 gives int(128.0) = 128.
            row[x] = qRgba(int(c[0] * 255 + 0.5f), int(c[1] * 255 + 0.5f), int(c[2] * 255 + 0.5f), int(c[3] * 255 + 0.5f));
        }
    }
}

void BreathingRing::paintFrame() {
    // A ring not yet in a shown window draws at twice the scale.
    const double scale = backingScale();
    const double seconds = double(Clock::current().uptimeNanos() - start_) / 1e9;
    last_ = RingRenderer::uniforms(width(), height(), scale, seconds, swarm_.pseudoEntropy(), swarm_.tps(),
                                   cornerRadius_);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // premultiplied
    program_->bind();
    program_->setUniformValue("res", last_.res[0], last_.res[1]);
    program_->setUniformValue("time", last_.time);
    program_->setUniformValue("entropy", last_.entropy);
    program_->setUniformValue("flowing", last_.active);
    program_->setUniformValue("corner", last_.corner);
    program_->setUniformValue("lineWidth", last_.line);
    vao_->bind();
    // Three vertices with no bound buffers are enough for the one triangle covering the view.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    vao_->release();
    program_->release();
}

} // namespace vivirov
