// Presents a trace file's records to the iterator as an IBufferDataSource_t.
// Names are kept for the source's whole life (the iterator holds on to them);
// a payload stays valid only until the next record is read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>

#include "quillmark/buffer/data_source.h"
#include "trace_file/trace_reader.h"

namespace qm::json::engine {

class TraceDataSource {
  public:
    explicit TraceDataSource(trace::TraceReader& reader) : reader_(reader) {}
    TraceDataSource(const TraceDataSource&) = delete;
    TraceDataSource& operator=(const TraceDataSource&) = delete;

    // The iterator's free calls the record's free, which does nothing: the
    // host owns this object.
    IBufferDataSource_t interface() { return {this, &next, &get_id, &get_data, &free_source}; }

    // The occurrence the iterator last returned.
    uint32_t current_id() const { return record_.id; }
    std::span<const uint8_t> current_payload() const { return record_.payload; }

    const trace::TraceReader& reader() const { return reader_; }

  private:
    // Called from the library's C frames: nothing may escape them. Without
    // memory to keep a name the reading stops with a read error.
    static bool next(void* self) noexcept;
    static bool get_id(void* self, EventId_t* id) noexcept;
    static bool get_data(void* self, EventData_t* data) noexcept;
    static void free_source(void* self) noexcept;

    trace::TraceReader& reader_;
    trace::Record record_;
    bool have_record_ = false;
    // Node-based, so each name's characters keep their address. Equal names
    // share one copy, which bounds memory by the distinct names.
    std::unordered_set<std::string> names_;
};

}  // namespace qm::json::engine
