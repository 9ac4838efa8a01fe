#pragma once
#include <cstdint>

#include "VivirovVizivurad/Views/Appearance/AmbientGLView.h"
#include "VivirovVizivurad/Views/Appearance/RingRenderer.h"

namespace vivirov {

class SwarmOrchestrator;

// A thin glowing rounded outline that breathes with the token stream, laid
// over another view (it takes no clicks). Drawn by one full-view triangle
// and the ring shader at 30 frames a second, only while it can be seen.
// Without hardware OpenGL the same maths paints a still with the processor,
// redrawn on the slow ambient cadence only while tokens flow.
class BreathingRing : public AmbientGLView {
    Q_OBJECT
public:
    static constexpr int frameMillis = 33;

    // `fragmentSource` replaces the ring's shader (for checking failures).
    BreathingRing(SwarmOrchestrator& swarm, double cornerRadius, QWidget* parent = nullptr,
                  const char* fragmentSource = nullptr);
    ~BreathingRing() override;

    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    // The uniforms of the last frame drawn.
    const RingUniforms& lastUniforms() const { return last_; }

protected:
    void paintFrame() override;
    void paintStill(QImage& image) override;
    const char* vertexSource() const override;
    const char* fragmentSource() const override;

private:
    SwarmOrchestrator& swarm_;
    double cornerRadius_;
    const char* fragmentSource_;
    uint64_t start_;
    RingUniforms last_;
};

} // namespace vivirov
