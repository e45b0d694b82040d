/* The buffer event iterator: walks a data source's items, binds announced ids
 * to the descriptors registered under their names, and presents each event
 * occurrence as the current event.
 *
 * A host creates it, registers descriptors (quillmark_register_events with
 * iterator_type's string), calls advance until false, and for each occurrence
 * decodes, renders and releases the record before the next advance; then it
 * calls free. The iterator owns its state; it borrows the descriptors, the
 * data source's names (valid until free) and payloads (valid until the next
 * advance), and the logger that was current at creation.
 *
 * Creation cannot report failure through its signature. When the memory for
 * the iterator cannot be obtained, qm_buffer_iterator_create releases what it
 * had obtained, calls the data source's free at once (so it is still called
 * exactly once) and fills *output with an inert iterator whose self is null:
 * iterator_type gives "" (so no plug-in registers anything), advance gives
 * false, the accessors give null or 0, and free does nothing. A host tells
 * that case by output->self being null. */
#ifndef QUILLMARK_BUFFER_ITERATOR_H
#define QUILLMARK_BUFFER_ITERATOR_H

#include <stddef.h>

#include "quillmark/buffer/data_source.h"
#include "quillmark/consumer_trace_event.h"
#include "quillmark/event_iterator.h"
#include "quillmark/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates an iterator over ds and fills all eight slots of *output. Neither
 * may be null, nor any operation of *ds. An id record whose name is null is
 * bad data: it is passed over without a log entry. */
QM_EXPORT void qm_buffer_iterator_create(const IBufferDataSource_t* ds, EventIterator_t* output);

/* Registers event under its name; a repeated name is logged and replaced.
 * self is the iterator's self slot; a null self (the inert iterator) does
 * nothing. A null event, or one whose name is null, is passed over without
 * a log entry. When the name table cannot grow (out of memory) the event is
 * not registered, also without a log entry. */
QM_EXPORT void qm_buffer_iterator_register_event(void* self, const ConsumerTraceEvent_t* event);

/* Stores the current payload's address and length; either out-pointer may be
 * null, and so may self (then null and 0 are stored). */
QM_EXPORT void qm_buffer_iterator_get_raw_data(void* self, const void** data, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
