// A record's fields as its JSON text gives them, in document order, in two
// parallel arrays: what the record's shape fixes (path, key, nesting) and
// what each occurrence brings (the values). A nested record is a field of
// kind object followed by its members; a byte string's "data" array is one
// field of kind bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm::json::records {

enum class FieldKind : uint8_t {
    object,            // its members follow, up to FieldInfo::end
    unsigned_integer,  // u; also a signed value that is not negative
    signed_integer,    // i, negative
    real,              // d
    text,              // a string; also how NaN and the infinities are written
    bytes,             // an array of values from 0 to 255: the bytes
    boolean,           // u is 0 or 1
    null,
    json,  // any other array: its JSON text, without blanks
};

struct FieldInfo {
    std::string_view path;    // "packet.session_id"
    std::string_view column;  // "packet_session_id"
    std::string_view key;     // "session_id"
    uint32_t depth = 0;       // 0 for the record's own members
    uint32_t end = 0;         // the index past the field's last member (index + 1 for a value)
};

struct FieldValue {
    FieldKind kind = FieldKind::null;
    // A value written as "-0" (a float's negative zero, read as the integer 0).
    bool negative_zero = false;
    uint32_t offset = 0;  // text, bytes and json: where in the record's bytes
    uint32_t size = 0;
    union {
        uint64_t u = 0;
        int64_t i;
        double d;
    };
};

}  // namespace qm::json::records
