/*
 * Wraps the inline bounded_read in a C-linkage function, so both share one body.
 */
#include "quillmark/buffer/buffer_reader.h"

#include "bounded_read.h"

extern "C" bool qm_do_buffer_read(BufferReader_t* reader, void* output, size_t size) {
    return qm::buffer::bounded_read(reader, output, size);
}
