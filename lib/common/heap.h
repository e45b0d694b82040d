// The runtime's heap. Production builds call malloc, calloc, realloc and free
// directly; a test build of the same sources (QM_TEST_HEAP) routes them to a
// heap that can be told to fail the k-th allocation, so that out-of-memory
// paths can be driven one by one.
#pragma once

#include <cstdlib>

#ifdef QM_TEST_HEAP
extern "C" {
void* qm_test_heap_malloc(size_t size);
void* qm_test_heap_calloc(size_t count, size_t size);
void* qm_test_heap_realloc(void* ptr, size_t size);
void qm_test_heap_free(void* ptr);
}
#endif

namespace qm::heap {

#ifdef QM_TEST_HEAP
inline void* malloc(size_t size) { return qm_test_heap_malloc(size); }
inline void* calloc(size_t count, size_t size) { return qm_test_heap_calloc(count, size); }
inline void* realloc(void* ptr, size_t size) { return qm_test_heap_realloc(ptr, size); }
inline void free(void* ptr) { qm_test_heap_free(ptr); }
#else
inline void* malloc(size_t size) { return std::malloc(size); }
inline void* calloc(size_t count, size_t size) { return std::calloc(count, size); }
inline void* realloc(void* ptr, size_t size) { return std::realloc(ptr, size); }
inline void free(void* ptr) { std::free(ptr); }
#endif

}  // namespace qm::heap
