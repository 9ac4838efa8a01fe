/*
 * A ring drawn over other content by the GL view base. Each frame it turns the widget size, pixel
 * scale, seconds since construction and the swarm's pseudo-entropy and throughput into shader
 * uniforms, keeps them in last_, and draws one triangle with them. A caller may pass its own
 * fragment shader instead of the renderer's.
 */
#include "VivirovVizivurad/Appearance/BreathingRing.h"

#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Dashboards/SwarmOrchestrator.h"

namespace vivirov {

BreathingRing::BreathingRing(SwarmOrchestrator& swarm, double cornerRadius, QWidget* parent,
                             const char* fragmentSource)
    : AmbientGLView(QStringLiteral("OpenGLBreathingRing"), frameMillis, 0, false, parent), swarm_(swarm),
      cornerRadius_(cornerRadius), fragmentSource_(fragmentSource), start_(Clock::current().uptimeNanos()) {
    // Mouse events pass through both the view and its GL surface to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (surface()) surface()->setAttribute(Qt::WA_TransparentForMouseEvents);
}

BreathingRing::~BreathingRing() { teardown(); }

const char* BreathingRing::vertexSource() const { return RingRenderer::vertexShader(); }

const char* BreathingRing::fragmentSource() const {
    return fragmentSource_ ? fragmentSource_ : RingRenderer::fragmentShader();
}

void BreathingRing::paintFrame() {
    // A ring not yet in a shown window draws at twice the scale.
    const double scale = backingScale();
    // Nanoseconds since construction turned to seconds: 2,500,000,000 elapsed gives 2.5.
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
    // Three vertices with no vertex buffers set up in this code, so the vertex shader places them.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    vao_->release();
    program_->release();
}

} // namespace vivirov
