#pragma once
#include <cstddef>

namespace vivirov {

// The resident memory of every process in the process group `pgid`, added
// up from /proc: a converter's helpers (LibreOffice starts several) each have
// their own address-space limit, so only the sum bounds what the group costs.
// 0 when the group has no process left.
size_t residentBytesOfGroup(int pgid);

} // namespace vivirov
