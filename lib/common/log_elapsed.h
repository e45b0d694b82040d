// Seconds between the default logger's first line and now, to the
// millisecond.
#pragma once

#include <cstdint>

namespace qm::log {

// A reading taken just before another thread's first line set first lies
// behind it; that line is at the start, not 584 years later.
inline double elapsed_seconds(uint64_t now, uint64_t first) {
    const uint64_t elapsed_ns = now > first ? now - first : 0;
    return static_cast<double>(elapsed_ns / 1000000) / 1000.0;
}

}  // namespace qm::log
