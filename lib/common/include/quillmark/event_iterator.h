/* The host's handle on an event iterator: a record of operations whose first
 * argument is always self. qm_buffer_iterator_create fills one in; after free
 * none of the operations may be called again. */
#ifndef QUILLMARK_EVENT_ITERATOR_H
#define QUILLMARK_EVENT_ITERATOR_H

#include <stdbool.h>
#include <stdint.h>

#include "quillmark/consumer_trace_event.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EventIterator_t {
    /* The iterator's state; also the iterator argument of a descriptor's
     * get_data. */
    void* self;
    /* The iterator's kind, such as "buffer"; hand it to the plug-in's
     * quillmark_register_events. */
    const char* (*iterator_type)(void* self);
    /* The descriptor registered under name, or null (also for a null name). */
    const ConsumerTraceEvent_t* (*find_event_by_name)(void* self, const char* name);
    /* Moves to the next event occurrence; false when there is none. */
    bool (*advance)(void* self);
    /* The current occurrence's name, or null when its id was never announced. */
    const char* (*event_name)(void* self);
    uint64_t (*event_timestamp)(void* self);
    /* The current occurrence's descriptor, or null when none is registered
     * under its name. */
    const ConsumerTraceEvent_t* (*event)(void* self);
    void (*free)(void* self);
} EventIterator_t;

#ifdef __cplusplus
}
#endif

#endif
