#pragma once
#include <functional>
#include <string_view>

namespace vivirov {

// Runs a background job whose caller is no longer waiting. A job that throws
// is logged with the runner's name and the exception's text instead of ending
// the process, so the queue or pool that ran it goes on with the next job.
void runContained(std::string_view runner, const std::function<void()>& job);

} // namespace vivirov
