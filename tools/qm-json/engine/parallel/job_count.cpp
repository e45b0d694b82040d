#include "qm-json/engine/parallel/job_count.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace qm::json::engine {

unsigned default_jobs() {
    // The affinity mask is what a container or taskset leaves us; the
    // machine's count is the fallback.
    unsigned cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, kDefaultJobsAtMost);
}

}  // namespace qm::json::engine
