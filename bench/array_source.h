// A data source over an array of items held in memory, the least a host can
// do per item. After one full pass, replay() starts over on the occurrences
// alone, so an iterator can go round and round without ids announced twice.
#pragma once

#include <cstdint>
#include <vector>

#include "quillmark/buffer/data_source.h"

namespace qm::bench {

struct ArrayItem {
    bool is_id;
    uint32_t id;
    uint64_t timestamp;
    const char* name;     // id records
    const uint8_t* data;  // occurrences
    size_t size;
};

class ArraySource {
  public:
    explicit ArraySource(std::vector<ArrayItem> items) : items_(std::move(items)) {
        for (const ArrayItem& item : items_) {
            if (!item.is_id) occurrences_.push_back(item);
        }
        current_ = &items_;
    }

    IBufferDataSource_t source() { return {this, &next, &get_id, &get_data, &free_source}; }

    void replay() {
        current_ = &occurrences_;
        pos_ = 0;
    }
    const std::vector<ArrayItem>& occurrences() const { return occurrences_; }

  private:
    static ArraySource& self(void* s) { return *static_cast<ArraySource*>(s); }
    static bool next(void* s) {
        ArraySource& a = self(s);
        if (a.pos_ >= a.current_->size()) return false;
        a.item_ = &(*a.current_)[a.pos_++];
        return true;
    }
    static bool get_id(void* s, EventId_t* out) {
        const ArrayItem& item = *self(s).item_;
        if (!item.is_id) return false;
        *out = {item.id, item.name, 0};
        return true;
    }
    static bool get_data(void* s, EventData_t* out) {
        const ArrayItem& item = *self(s).item_;
        if (item.is_id) return false;
        *out = {item.id, item.timestamp, item.data, item.size};
        return true;
    }
    static void free_source(void*) {}

    std::vector<ArrayItem> items_;
    std::vector<ArrayItem> occurrences_;
    const std::vector<ArrayItem>* current_;
    size_t pos_ = 0;
    const ArrayItem* item_ = nullptr;
};

}  // namespace qm::bench
