#include "VivirovVizivurad/Core/Status/AvatarState.h"

#include <algorithm>
#include <cmath>

namespace vivirov {
namespace {

// Spin speed J, size gain L, glow base K, glow gain from entropy E, camera
// step H and strain gain I of an activity.
struct Mood {
    double J, L, K, E, H, I;
};

Mood moodOf(AvatarActivity activity, double tps) {
    switch (activity) {
    case AvatarActivity::idle: return {1.0, 0.2, 0.5, 1.1, 0.4, 1.0};
    case AvatarActivity::listening: return {1.0, 0.2, 0.66, 0.4, 0.345, 1.0};
    case AvatarActivity::processing: return {std::min(1 + std::max(tps, 0.0) / 25, 4.0), 0.2, 0.8, 1.1, 0.4, 1.0};
    case AvatarActivity::tension: return {1.4, 0.26, 0.5, 1.1, 0.4, 1.9};
    case AvatarActivity::responding: return {1.0, 0.34, 0.95, 1.1, 0.4, 1.0};
    }
    return {1.0, 0.2, 0.5, 1.1, 0.4, 1.0};
}

} // namespace

AvatarState AvatarState::step(const AvatarState& state, const AvatarInputs& in) {
    AvatarState next = state;
    const double dim = in.dimmed ? 0.4 : 1.0;
    const Mood mood = moodOf(in.activity, in.tps);

    // The spin is replaced only when its period moves by more than half a second.
    const double duration = 22.0 / mood.J;
    next.spinReplaced = std::abs(duration - state.spinDuration) > 0.5;
    if (next.spinReplaced) next.spinDuration = duration;

    const float agents = std::min(float(in.nAgents) / 30000.0f, 1.0f);
    const float s = std::clamp(float(in.avatarScale) + 0.4f * agents, -1.0f, 2.0f);
    next.orbScale = 1 + mood.L * double(s) * dim;

    next.emission = 0.85 * state.emission +
                    0.15 * dim * (mood.K + mood.E * std::clamp(in.pseudoEntropy, 0.0, 1.4));

    double hue = 0;
    if (in.cognitiveEntropy == 0.0f) {
        next.entropy = 0;
    } else {
        next.entropy = 0.9 * state.entropy + 0.1 * double(in.cognitiveEntropy);
        hue = std::min(next.entropy / 3.5, 1.0);
    }
    if (std::abs(hue - state.lastHue) > 0.01) {
        next.lastHue = hue;
        next.emissionColor = {0.1 + 0.9 * hue, 0.4 - 0.08 * hue, 1.0 - 0.88 * hue};
    }

    next.pitch = 0.92 * state.pitch + 0.08 * (in.avatarPitch - 0.5);
    next.yaw = 0.92 * state.yaw + 0.08 * (in.avatarYaw - 0.5);
    next.strain = float((std::clamp(in.pseudoEntropy, 0.0, 1.5) + 0.6 * hue) * dim * mood.I);
    next.camZ = 0.9 * state.camZ + mood.H;
    return next;
}

} // namespace vivirov
