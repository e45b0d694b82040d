/*
 * Wraps the C library's allocator with one attempt counter, one armed failure and one balance of
 * live blocks, kept in globals without a lock. The three allocating functions pass the same gate
 * first, which counts the attempt and may refuse it. A fresh block then raises the balance, and
 * freeing a non-null pointer lowers it.
 */
#include "failing_heap.h"

#include <cstdlib>

namespace {

std::size_t s_fail_at = 0;
std::size_t s_count = 0;
std::ptrdiff_t s_live = 0;
bool s_failed = false;

// Counts one allocation attempt; true when this one is to fail.
bool should_fail() {
    ++s_count;
    if (s_fail_at != 0 && s_count == s_fail_at) {
        s_failed = true;
        return true;
    }
    return false;
}

}  // namespace

namespace failing_heap {

void fail_at(std::size_t k) {
    s_fail_at = k;
    s_count = 0;
    s_failed = false;
}

void disarm() { s_fail_at = 0; }

std::size_t allocations() { return s_count; }

void reset_counts() { s_count = 0; }

std::ptrdiff_t live_blocks() { return s_live; }

bool failed() { return s_failed; }

}  // namespace failing_heap

extern "C" {

void* qm_test_heap_malloc(size_t size) {
    if (should_fail()) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++s_live;
    return p;
}

void* qm_test_heap_calloc(size_t count, size_t size) {
    if (should_fail()) return nullptr;
    void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (p != nullptr) ++s_live;
    return p;
}

void* qm_test_heap_realloc(void* ptr, size_t size) {
    if (should_fail()) return nullptr;
    // A size of 0 becomes 1, as in malloc and calloc above, so a null result means failure and not
    // an empty block.
    void* p = std::realloc(ptr, size == 0 ? 1 : size);
    if (p != nullptr && ptr == nullptr) ++s_live;
    return p;
}

void qm_test_heap_free(void* ptr) {
    if (ptr != nullptr) --s_live;
    std::free(ptr);
}

}  // extern "C"
