/* A bounded reader over a payload: reads never go past end. The reader owns
 * nothing. qm_do_buffer_read is the library's own and is not exported; the
 * header is not installed either. */
#ifndef QUILLMARK_BUFFER_BUFFER_READER_H
#define QUILLMARK_BUFFER_BUFFER_READER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BufferReader_t {
    const uint8_t* pos;
    const uint8_t* end;
} BufferReader_t;

/* Copies size bytes to output and returns true, or copies nothing and returns
 * false when fewer remain. The position moves on by size either way, so once
 * a read has failed every later read fails too. */
bool qm_do_buffer_read(BufferReader_t* reader, void* output, size_t size);

#ifdef __cplusplus
}
#endif

#endif
