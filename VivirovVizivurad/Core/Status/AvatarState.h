#pragma once
#include <array>

#include "VivirovVizivurad/Core/Status/AvatarActivity.h"

namespace vivirov {

// The avatar's inputs at one update: the swarm's drives and the caller's
// activity, stream entropy and dim flag.
struct AvatarInputs {
    double nAgents = 0;
    double avatarScale = 0;
    double pseudoEntropy = 0;
    double avatarPitch = 0.5;
    double avatarYaw = 0.5;
    double tps = 0;
    AvatarActivity activity = AvatarActivity::idle;
    float cognitiveEntropy = 0;
    bool dimmed = false;
};

// The avatar's smoothed state between updates and what the last update set
// on the scene. Each update moves the smoothed values a fixed fraction toward
// their targets: the smoothing is per update, not per frame.
struct AvatarState {
    double pitch = 0, yaw = 0;
    double camZ = 4.0;
    double emission = 0.6;
    double entropy = 0;
    double lastHue = -1.0;
    double spinDuration = 22.0; // seconds a revolution

    // Set on the scene by the last update.
    double orbScale = 1.0;
    float strain = 0; // the surface shader's tension
    std::array<double, 3> emissionColor{0.1, 0.3, 1.0};
    bool spinReplaced = false;

    // One update; the input state is left as it was.
    static AvatarState step(const AvatarState& state, const AvatarInputs& inputs);
};

} // namespace vivirov
