/* One event occurrence from a data source. The payload belongs to the data
 * source and must stay valid until the iterator's next advance. */
#ifndef QUILLMARK_BUFFER_EVENT_DATA_H
#define QUILLMARK_BUFFER_EVENT_DATA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EventData_t {
    uint32_t id;
    /* Passed through unchanged. */
    uint64_t timestamp;
    /* May be null: every decoder gives null for a null or empty payload. */
    const uint8_t* data;
    size_t size;
} EventData_t;

#ifdef __cplusplus
}
#endif

#endif
