/* The host's data source over one trace buffer: a sequence of items, each an
 * id record or an event occurrence. The iterator copies this record at
 * creation, so the host's own copy need not outlive the call, and calls free
 * exactly once, from its own free (never test it for null: supply an
 * operation that does nothing when there is nothing to release). */
#ifndef QUILLMARK_BUFFER_DATA_SOURCE_H
#define QUILLMARK_BUFFER_DATA_SOURCE_H

#include <stdbool.h>

#include "quillmark/buffer/event_data.h"
#include "quillmark/buffer/event_id.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IBufferDataSource_t {
    void* self;
    /* Moves to the next item; false when there is none. A fresh source stands
     * before its first item. */
    bool (*next)(void* self);
    /* Fills id and returns true when the current item is an id record. */
    bool (*get_id)(void* self, EventId_t* id);
    /* Fills data and returns true when the current item is an occurrence. */
    bool (*get_data)(void* self, EventData_t* data);
    void (*free)(void* self);
} IBufferDataSource_t;

#ifdef __cplusplus
}
#endif

#endif
