// The steps every decoder and releaser of the receiver's records share. The
// per-type code (generated from the tracepoint table) supplies only the
// record's load_data and free_fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bounded_read.h"
#include "quillmark/allocator.h"
#include "quillmark/buffer/buffer_reader.h"
#include "quillmark/buffer/iterator.h"

namespace qm::tracepoints {

// One read of exactly the field's width, straight into the field; inlined,
// so that the width is a constant where the bound is checked.
template <typename Field>
bool read_field(BufferReader_t* reader, Field* field) {
    return qm::buffer::bounded_read(reader, field, sizeof *field);
}

// Releases what the record owns, then the record itself; null does nothing.
template <typename Record>
void release_record(void* data, const Allocator_t* allocator,
                    void (*free_fields)(Record*, const Allocator_t*)) {
    if (data == nullptr) return;
    Record* record = static_cast<Record*>(data);
    free_fields(record, allocator);
    allocator->deallocate(allocator->self, record);
}

// Decodes the iterator's current payload into one record from the allocator,
// or gives null: no payload (then the allocator is never asked), no memory,
// or a payload too short. A record that failed to load goes to free_data,
// which releases whatever load_data had allocated and then the record.
template <typename Record>
void* decode_record(void* iterator, const Allocator_t* allocator,
                    bool (*load_data)(BufferReader_t*, const Allocator_t*, Record*),
                    void (*free_data)(void*, const Allocator_t*)) {
    const void* payload = nullptr;
    size_t size = 0;
    qm_buffer_iterator_get_raw_data(iterator, &payload, &size);
    if (payload == nullptr || size == 0) return nullptr;

    Record* record = static_cast<Record*>(allocator->allocate(allocator->self, sizeof(Record)));
    if (record == nullptr) return nullptr;

    const uint8_t* begin = static_cast<const uint8_t*>(payload);
    BufferReader_t reader = {begin, begin + size};
    if (load_data(&reader, allocator, record)) return record;
    free_data(record, allocator);
    return nullptr;
}

}  // namespace qm::tracepoints
