/* The host's allocator. Decoders take every record and byte string from it;
 * a record is handed back to the same allocator by the descriptor's
 * free_data. The library never calls cleanup_allocator: that is the host's. */
#ifndef QUILLMARK_ALLOCATOR_H
#define QUILLMARK_ALLOCATOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Allocator_t {
    void* self;
    /* Returns at least size bytes, or null. Also called with size 0, where a
     * non-null result counts as success. */
    void* (*allocate)(void* self, size_t size);
    /* Releases a block that allocate returned; never called with null. */
    void (*deallocate)(void* self, void* ptr);
    void (*cleanup_allocator)(void* self);
} Allocator_t;

#ifdef __cplusplus
}
#endif

#endif
