// A record's fields as one flat row: nested records joined with "_"
// ("packet_session_id"), each value with the type the description gives
// its field (or, without one, the type its JSON text shows). Shared by the
// flat JSON Lines and the SQLite tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record_view.h"
#include "timeline_rules.h"

namespace qm::json {

struct FlatValue {
    enum class Kind { null, unsigned_integer, signed_integer, real, text, bytes };
    std::string column;  // "packet_session_id"
    std::string path;    // "packet.session_id"
    std::string type;    // the field's type: "u64", "f32", "bytes", ... or "json" when unknown
    Kind kind = Kind::null;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;
    std::string text;  // text, or the bytes of a byte string
};

// The leaf fields of record in document order. A field's type comes from
// fields when it is listed there. The values live in out, whose elements are
// reused from call to call (its size is not the row's).
std::span<const FlatValue> flatten_record(const RecordView& record, const std::vector<FieldType>& fields,
                                          std::vector<FlatValue>& out);

// The fields of an event that no description names.
inline const std::vector<FieldType> kNoFields;

// The column name of a field path: "packet.session_id" -> "packet_session_id".
std::string column_of(std::string_view path);

}  // namespace qm::json
