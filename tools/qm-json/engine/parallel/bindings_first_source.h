// A data source that announces a list of id -> name bindings first, as id
// records, and then yields another source's items. A worker's iterator over
// one chunk of a trace learns this way the bindings that the records before
// the chunk made. Each id is announced once, so a fresh iterator logs
// nothing for them.
#pragma once

#include <cstddef>

#include "qm-json/engine/parallel/chunk_cutter.h"
#include "quillmark/buffer/data_source.h"

namespace qm::json::engine {

class BindingsFirstSource {
  public:
    // Both must outlive the iterator; the names are handed out as they are.
    BindingsFirstSource(const Bindings& bindings, const IBufferDataSource_t& then)
        : bindings_(bindings), then_(then) {}
    BindingsFirstSource(const BindingsFirstSource&) = delete;
    BindingsFirstSource& operator=(const BindingsFirstSource&) = delete;

    IBufferDataSource_t interface() { return {this, &next, &get_id, &get_data, &free_source}; }

  private:
    static bool next(void* self);
    static bool get_id(void* self, EventId_t* id);
    static bool get_data(void* self, EventData_t* data);
    static void free_source(void* self);

    const Bindings& bindings_;
    IBufferDataSource_t then_;
    size_t announced_ = 0;  // bindings moved onto so far
    bool passed_on_ = false;
};

}  // namespace qm::json::engine
