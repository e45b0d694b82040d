/* An event descriptor: how one event's payload is decoded, rendered and
 * released. Descriptors are constant and live as long as the library is
 * loaded; iterators only borrow them.
 *
 * A record returned by get_data belongs to the caller until it is passed to
 * the same descriptor's free_data with the same allocator. to_json takes only
 * a record that this descriptor's get_data returned. The allocator and the
 * stream are never null; iterator is the self of a live iterator. */
#ifndef QUILLMARK_CONSUMER_TRACE_EVENT_H
#define QUILLMARK_CONSUMER_TRACE_EVENT_H

#include "quillmark/allocator.h"
#include "quillmark/output_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ConsumerTraceEvent_t {
    /* The NUL-terminated event name. */
    const char* name;
    /* Decodes the iterator's current payload into a new record, or null. */
    void* (*get_data)(void* iterator, const Allocator_t* allocator);
    /* Releases a record from get_data; null does nothing. */
    void (*free_data)(void* data, const Allocator_t* allocator);
    /* Writes the record as one JSON object through out. */
    void (*to_json)(const void* data, const OutputStream_t* out);
} ConsumerTraceEvent_t;

#ifdef __cplusplus
}
#endif

#endif
