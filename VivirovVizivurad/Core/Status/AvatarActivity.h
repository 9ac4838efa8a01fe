#pragma once

namespace vivirov {

// What the living avatar's caller is doing, which sets its mood: how fast it
// spins, how much it grows and glows, how close the camera comes and how
// rough its surface gets.
enum class AvatarActivity { idle, listening, processing, tension, responding };

} // namespace vivirov
