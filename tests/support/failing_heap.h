// A heap for tests of out-of-memory paths. Code built with QM_TEST_HEAP takes
// its memory here; a test arms the heap to fail one allocation (counting
// malloc, calloc and realloc alike) and checks afterwards that every block
// obtained was given back.
#pragma once

#include <cstddef>

namespace failing_heap {

// From now on, the k-th allocation (1-based) fails; 0 disarms.
void fail_at(std::size_t k);
void disarm();

// Allocations attempted since the last fail_at or reset_counts.
std::size_t allocations();
void reset_counts();

// Blocks obtained and not yet released.
std::ptrdiff_t live_blocks();

// Whether the armed failure has happened.
bool failed();

}  // namespace failing_heap
