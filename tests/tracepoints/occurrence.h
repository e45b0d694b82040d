// A buffer iterator standing on one event occurrence, with the receiver's
// catalogue registered through the plug-in entry point: what a host holds
// when it calls a descriptor's get_data. The payload pointer and length are
// handed to the iterator exactly as given, so a null pointer may come with a
// non-zero length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quillmark/allocator.h"
#include "quillmark/buffer/iterator.h"
#include "quillmark/plugin.h"

class Occurrence {
  public:
    // With advance false the iterator stays before its first item, so its
    // current event is empty.
    Occurrence(const char* name, const void* data, size_t size, bool advance = true)
        : name_(name), data_(data), size_(size) {
        const IBufferDataSource_t ds = {this, &Occurrence::next, &Occurrence::get_id, &Occurrence::get_data,
                                        [](void*) {}};
        qm_buffer_iterator_create(&ds, &it_);
        quillmark_register_events(it_.self, it_.iterator_type(it_.self));
        if (advance) it_.advance(it_.self);
    }
    // Keeps a copy of the payload for the iterator's lifetime.
    Occurrence(const char* name, std::vector<uint8_t> payload) : Occurrence(name, nullptr, 0, false) {
        owned_ = std::move(payload);
        data_ = owned_.data();
        size_ = owned_.size();
        it_.advance(it_.self);
    }
    Occurrence(const Occurrence&) = delete;
    Occurrence& operator=(const Occurrence&) = delete;
    ~Occurrence() { it_.free(it_.self); }

    void* iterator() const { return it_.self; }
    // The descriptor registered under the name (null when there is none).
    const ConsumerTraceEvent_t* descriptor() const { return it_.find_event_by_name(it_.self, name_); }
    // The descriptor's get_data on this occurrence.
    void* decode(const Allocator_t* allocator) const { return descriptor()->get_data(it_.self, allocator); }

  private:
    static Occurrence* self(void* s) { return static_cast<Occurrence*>(s); }
    // Item 1 announces id 1 for the name, item 2 is the occurrence.
    static bool next(void* s) { return ++self(s)->item_ <= 2; }
    static bool get_id(void* s, EventId_t* id) {
        if (self(s)->item_ != 1) return false;
        *id = EventId_t{1, self(s)->name_, 0};
        return true;
    }
    static bool get_data(void* s, EventData_t* data) {
        if (self(s)->item_ != 2) return false;
        *data = EventData_t{1, 42, static_cast<const uint8_t*>(self(s)->data_), self(s)->size_};
        return true;
    }

    const char* name_;
    std::vector<uint8_t> owned_;
    const void* data_;
    size_t size_;
    int item_ = 0;
    EventIterator_t it_{};
};
