#pragma once
#include <array>
#include <QOpenGLBuffer>

#include <cstdint>

#include "VivirovVizivurad/Views/Appearance/AmbientGLView.h"
#include "VivirovVizivurad/Core/Status/AvatarState.h"

namespace vivirov {

class SwarmOrchestrator;

// The co-work pillar's living orb: a glossy translucent sphere that breathes,
// spins, leans, glows and roughens its surface with the token stream. Drawn
// with OpenGL at 60 frames a second (4× multisampling), only while it can be
// seen; without hardware OpenGL it paints a still orb of the same state
// instead, only when the state changes. Each publication of the swarm's drives or diagnostic figures (its
// agent count grows the orb) and each change of the caller's inputs runs one
// update step.
class LivingAvatarView : public AmbientGLView {
    Q_OBJECT
public:
    static constexpr int frameMillis = 16;
    static constexpr int segments = 128;

    explicit LivingAvatarView(SwarmOrchestrator& swarm, QWidget* parent = nullptr);
    ~LivingAvatarView() override;

    void setActivity(AvatarActivity activity);
    void setCognitiveEntropy(float entropy);
    void setDimmed(bool dimmed);

    const AvatarState& state() const { return state_; }
    // The glow it shows: the theme's cyan when calm, moving to the theme's
    // crimson as the entropy's hue rises from 0 to 1.
    static std::array<double, 3> glowColour(double hue);

protected:
    void paintFrame() override;
    void paintStill(QImage& image) override;
    void prepare() override;
    void release() override;
    void visibilityChanged(bool visible) override;
    const char* vertexSource() const override;
    const char* fragmentSource() const override;

private:
    void step();

    SwarmOrchestrator& swarm_;
    AvatarInputs inputs_;
    AvatarState state_;
    double spinAngle_ = 0; // radians, carried across spin changes
    uint64_t start_;
    uint64_t lastFrame_;
    QOpenGLBuffer vertices_{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer indices_{QOpenGLBuffer::IndexBuffer};
    int indexCount_ = 0;
};

} // namespace vivirov
