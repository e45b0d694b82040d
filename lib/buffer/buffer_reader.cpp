#include "quillmark/buffer/buffer_reader.h"

#include <cstdint>
#include <cstring>

extern "C" bool qm_do_buffer_read(BufferReader_t* reader, void* output, size_t size) {
    // Compare addresses as integers: the position may already lie past end.
    const uintptr_t start = reinterpret_cast<uintptr_t>(reader->pos);
    const uintptr_t end = reinterpret_cast<uintptr_t>(reader->end);
    reader->pos = reinterpret_cast<const uint8_t*>(start + size);
    if (start > end || end - start < size) return false;
    if (size != 0) std::memcpy(output, reinterpret_cast<const void*>(start), size);
    return true;
}
