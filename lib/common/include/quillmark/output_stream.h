/* The host's text sink. Renderers call only write, each time with either a
 * constant text and no argument, or exactly one of the conversions "%u",
 * "%i", "%lu", "%li", "%g", "%hhu" and its argument; format is never null.
 * Every format is a constant of the library: it keeps its address and its
 * bytes while the library is loaded, so a stream may recognise a format by
 * its address.
 * error and free are the host's; the library never calls them. */
#ifndef QUILLMARK_OUTPUT_STREAM_H
#define QUILLMARK_OUTPUT_STREAM_H

#include "quillmark/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OutputStream_t {
    void* self;
    /* Appends printf-style formatted text. A failing stream is not noticed. */
    void (*write)(void* self, const char* format, ...) QM_PRINTF_LIKE(2, 3);
    const char* (*error)(void* self);
    void (*free)(void* self);
} OutputStream_t;

#ifdef __cplusplus
}
#endif

#endif
