// An in-memory data source for tests: a list of items, each an id record, an
// event occurrence or neither, with a record of the calls the iterator made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quillmark/buffer/data_source.h"

struct MemoryItem {
    enum Kind { kId, kData, kNeither } kind;
    uint32_t id = 0;
    const char* name = nullptr;  // id records; must outlive the iterator
    uint64_t timestamp = 0;
    std::vector<uint8_t> payload;  // occurrences

    static MemoryItem Id(uint32_t id, const char* name) { return {kId, id, name, 0, {}}; }
    static MemoryItem Data(uint32_t id, uint64_t ts, std::vector<uint8_t> bytes = {}) {
        return {kData, id, nullptr, ts, std::move(bytes)};
    }
    static MemoryItem Neither() { return {kNeither, 0, nullptr, 0, {}}; }
};

class MemorySource {
  public:
    explicit MemorySource(std::vector<MemoryItem> items = {}) : items_(std::move(items)) {}

    void add(MemoryItem item) { items_.push_back(std::move(item)); }

    // The operations the iterator calls, in order, one letter each: n(ext),
    // d(ata), i(d), f(ree).
    const std::string& calls() const { return calls_; }
    int frees() const { return frees_; }

    IBufferDataSource_t source() {
        return IBufferDataSource_t{this, &MemorySource::next, &MemorySource::get_id, &MemorySource::get_data,
                                   &MemorySource::free};
    }

  private:
    static MemorySource* self(void* s) { return static_cast<MemorySource*>(s); }

    static bool next(void* s) {
        MemorySource* m = self(s);
        m->calls_ += 'n';
        if (m->pos_ + 1 > m->items_.size()) return false;
        ++m->pos_;
        return true;
    }
    const MemoryItem& current() const { return items_[pos_ - 1]; }

    static bool get_id(void* s, EventId_t* out) {
        MemorySource* m = self(s);
        m->calls_ += 'i';
        const MemoryItem& item = m->current();
        if (item.kind != MemoryItem::kId) return false;
        *out = EventId_t{item.id, item.name,
                         item.name != nullptr ? std::char_traits<char>::length(item.name) : 0};
        return true;
    }
    static bool get_data(void* s, EventData_t* out) {
        MemorySource* m = self(s);
        m->calls_ += 'd';
        const MemoryItem& item = m->current();
        if (item.kind != MemoryItem::kData) return false;
        *out = EventData_t{item.id, item.timestamp, item.payload.data(), item.payload.size()};
        return true;
    }
    static void free(void* s) {
        self(s)->calls_ += 'f';
        ++self(s)->frees_;
    }

    std::vector<MemoryItem> items_;
    size_t pos_ = 0;
    std::string calls_;
    int frees_ = 0;
};
