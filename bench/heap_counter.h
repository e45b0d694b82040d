// Counts the heap bytes live in this process: malloc and its kin are
// wrapped (see heap_counter.cpp), each block counted at its usable size.
#pragma once

#include <cstdint>

namespace qm::bench {

// Bytes in blocks handed out and not yet released.
int64_t live_heap_bytes();

}  // namespace qm::bench
