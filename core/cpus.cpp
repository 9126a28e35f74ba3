// The CPUs the process may run on, which every thread count is held to.
#include <objectsplit/objectsplit.hpp>

#include <sched.h>

#include <algorithm>
#include <cerrno>

#include <opencv2/core/utility.hpp>

namespace objectsplit {

namespace {

// The largest CPU set asked of the kernel.
constexpr int kMaxCpuSet = 1 << 16;

}  // namespace

int cpuCount() {
    // A set of CPU_SETSIZE CPUs, doubled while the kernel's mask is larger.
    for (int cpus = CPU_SETSIZE; cpus <= kMaxCpuSet; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) {
            break;
        }
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        const bool read = sched_getaffinity(0, bytes, set) == 0;
        const int count = read ? CPU_COUNT_S(bytes, set) : 0;
        const int error = errno;
        CPU_FREE(set);
        if (read) {
            return std::max(count, 1);
        }
        if (error != EINVAL) {
            break;
        }
    }
    return std::max(cv::getNumberOfCPUs(), 1);
}

}  // namespace objectsplit
