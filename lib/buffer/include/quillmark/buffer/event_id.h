/* One id record from a data source: the id that later occurrences carry and
 * the event name it stands for. The iterator keeps the name pointer, not a
 * copy: the string must stay valid and unchanged until the iterator is
 * freed. */
#ifndef QUILLMARK_BUFFER_EVENT_ID_H
#define QUILLMARK_BUFFER_EVENT_ID_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EventId_t {
    uint32_t id;
    /* NUL-terminated; measured up to its NUL. A null name is bad data: the
     * iterator logs the record and passes it over. */
    const char* name;
    /* The length as the data source knows it; the iterator does not read it. */
    size_t name_size;
} EventId_t;

#ifdef __cplusplus
}
#endif

#endif
