// The body of qm_do_buffer_read, for the library's own decoders to inline:
// with the size known at the call, a field's read becomes one comparison and
// one move. Same contract as qm_do_buffer_read.
#pragma once

#include <cstdint>
#include <cstring>

#include "quillmark/buffer/buffer_reader.h"

namespace qm::buffer {

inline bool bounded_read(BufferReader_t* reader, void* output, size_t size) {
    // Positions are compared as integers, since a failed read leaves the
    // position past end; it stops at the top of the address space rather than
    // wrapping back in front of end.
    const uintptr_t start = reinterpret_cast<uintptr_t>(reader->pos);
    const uintptr_t end = reinterpret_cast<uintptr_t>(reader->end);
    const uintptr_t moved = size > UINTPTR_MAX - start ? UINTPTR_MAX : start + size;
    reader->pos = reinterpret_cast<const uint8_t*>(moved);
    if (start > end || end - start < size) return false;
    if (size != 0) std::memcpy(output, reinterpret_cast<const void*>(start), size);
    return true;
}

}  // namespace qm::buffer
