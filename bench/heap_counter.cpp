/*
 * Replaces the C allocation functions for the whole process with wrappers that forward to glibc
 * and keep a running total of live bytes. Blocks are added at their usable size when handed out
 * and subtracted at the same size before release, so no per-block bookkeeping is needed.
 */
#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

// glibc's own entry points, which the wrappers below forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// Relaxed order is enough because the total guards no other data.
std::atomic<int64_t> live{0};

void* counted(void* p) {
    if (p != nullptr) live.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void uncount(void* p) {
    if (p != nullptr) live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
void* realloc(void* p, size_t size) {
    // Read before the call, since the old block may be gone afterwards. With size 0, glibc frees
    // the block and returns null, so the old size is subtracted and nothing added.
    const auto old = static_cast<int64_t>(p != nullptr ? malloc_usable_size(p) : 0);
    void* q = __libc_realloc(p, size);
    if (q == nullptr && size != 0) return nullptr;  // the old block stays, still counted
    live.fetch_sub(old, std::memory_order_relaxed);
    return counted(q);
}
void free(void* p) {
    // Must come first: the size can be asked only of a block that is still allocated.
    uncount(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = counted(p);
    return 0;
}

}  // extern "C"

namespace qm::bench {

int64_t live_heap_bytes() { return live.load(std::memory_order_relaxed); }

}  // namespace qm::bench
