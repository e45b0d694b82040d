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

#include "qm-json/records/integer_map.h"
#include "qm-json/records/record_view.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::records {

struct FlatValue {
    enum class Kind { null, unsigned_integer, signed_integer, real, text, bytes };
    std::string column;  // "packet_session_id"
    std::string path;    // "packet.session_id"
    std::string type;    // the field's type: "u64", "f32", "bytes", ... or "json" when unknown
    size_t field = 0;    // the record's field it comes from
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

// The same, remembering for each shape and field list how its fields
// flatten: a record of a known shape only has its values converted. The row
// is valid until the next call.
class Flattener {
  public:
    std::span<const FlatValue> flatten(const RecordView& record, const std::vector<FieldType>& fields);

  private:
    struct Plan {
        uint64_t shape = 0;  // its serial
        const std::vector<FieldType>* fields = nullptr;
        std::vector<FlatValue> row;  // the values' places, columns and types
        std::vector<bool> f32;       // by place
    };
    PointerMap<std::vector<Plan>> plans_;  // by shape
    std::vector<FlatValue> parsed_;
};

// The fields of an event that no description names.
inline const std::vector<FieldType> kNoFields;

// The column name of a field path: "packet.session_id" -> "packet_session_id".
std::string column_of(std::string_view path);

}  // namespace qm::json::records
