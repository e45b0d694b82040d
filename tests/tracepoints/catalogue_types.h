// The shapes of the tests' catalogue (castrelay_catalogue.h, generated from the
// tracepoint table): what a test needs to walk any record or event generically.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>

#include "quillmark/output_stream.h"

namespace catalogue {

enum class Kind { kU8, kU16, kU32, kU64, kI16, kI32, kI64, kF32, kRecord, kBytes };

struct Record;

struct Field {
    const char* name;
    Kind kind;
    size_t offset;         // in the C struct
    const Record* nested;  // for kRecord and kBytes
};

struct Record {
    const char* type_name;
    const char* stem;
    size_t size;                    // of the C struct
    std::span<const Field> fields;  // empty for the byte string
    bool is_bytes() const { return fields.empty(); }
};

using Renderer = void (*)(const void* record, const OutputStream_t* out);

struct Event {
    const char* name;
    const Record* record;
    Renderer to_json;         // ev_castrelay_<event>_to_json
    Renderer to_json_struct;  // through ev_castrelay_<event>_to_json_struct
    Renderer to_json_flat;    // through ev_castrelay_<event>_to_json_flat
};

inline void PrintTo(const Event& event, std::ostream* os) { *os << event.name; }

}  // namespace catalogue
