#include "common/usable_cores.h"

#include <sched.h>

#include <cerrno>

#include <thread>

namespace vm {

unsigned usable_cores() {
    // A fixed cpu_set_t holds 1024 CPUs; larger machines need a bigger mask,
    // so grow it until the kernel accepts it.
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        const bool read = sched_getaffinity(0, bytes, set) == 0;
        const int count = read ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (read) {
            if (count > 0) return unsigned(count);
            break;
        }
        if (errno != EINVAL) break;
    }
    return std::thread::hardware_concurrency();
}

} // namespace vm
