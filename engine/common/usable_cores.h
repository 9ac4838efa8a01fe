#pragma once
// The count of CPUs this process may run on: its affinity mask, which taskset
// and container cpusets narrow, so a pool does not start a thread for every
// core of a machine it may only use part of. Falls back to the hardware
// thread count when the mask cannot be read, and to 0 when neither is known.
namespace vm {

unsigned usable_cores();

} // namespace vm
