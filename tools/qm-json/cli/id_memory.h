// How high an event id qm-json lets a trace use. The iterator keeps two id
// maps of one pointer per id, from 0 up to the highest id announced: 16
// bytes per id. A limit that the memory cannot hold would let a trace with a
// high id run the machine out of memory instead of failing cleanly.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace qm::json::cli {

inline constexpr uint64_t kIdMapBytesPerId = 16;

// The highest id whose maps fit in half of the physical memory; never above
// 4294967294, the last id a map can hold.
inline uint32_t highest_affordable_id() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    constexpr uint64_t kLastMappableId = 4294967294u;
    if (pages <= 0 || page_size <= 0) return static_cast<uint32_t>(kLastMappableId);
    const uint64_t half = static_cast<uint64_t>(pages) / 2 * static_cast<uint64_t>(page_size);
    const uint64_t ids = half / kIdMapBytesPerId;
    return static_cast<uint32_t>(std::min(kLastMappableId, ids == 0 ? 0 : ids - 1));
}

// What the id maps of the iterators converting one trace at once may take
// together: the half of the physical memory that the highest id is measured
// against, or half of the address space a limit (ulimit -v) leaves, if less.
// The threads share it, so that -j N needs no more than one pass.
inline uint64_t id_map_budget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    uint64_t budget = UINT64_MAX;
    if (pages > 0 && page_size > 0)
        budget = static_cast<uint64_t>(pages) / 2 * static_cast<uint64_t>(page_size);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        budget = std::min<uint64_t>(budget, limit.rlim_cur / 2);
    }
    return budget;
}

}  // namespace qm::json::cli
