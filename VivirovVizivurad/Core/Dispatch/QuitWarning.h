#pragma once
#include <QString>

#include <optional>
#include <vector>

#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"

namespace vivirov {

// What quitting now would stop, told before the window goes: the co-work
// jobs waiting or running (up to three by their task, then a count of the
// rest) and an answer still being written. None when nothing would stop.
namespace QuitWarning {

std::optional<QString> text(const std::vector<Dispatch>& active, bool answerStreaming);

} // namespace QuitWarning
} // namespace vivirov
