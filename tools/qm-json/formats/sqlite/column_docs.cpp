/*
 * Maps a field's type name to its SQLite column type and to a description of how its values are
 * stored. The two functions must agree on each type.
 */
#include "qm-json/formats/sqlite/column_docs.h"

namespace qm::json::formats::sqlite {

const char* sql_type_of(std::string_view type) {
    if (type == "f32") return "REAL";
    if (type == "bytes") return "TEXT";
    if (type == "json") return "";  // whatever the value is
    // Every other type name ends up here, unknown ones included.
    return "INTEGER";
}

std::string storage_of(std::string_view type) {
    // For example, 2^64 - 1 reads as -1, and printf('%u') turns it back into 18446744073709551615.
    if (type == "u64") {
        return "INTEGER holding the same 64 bits: values of 2^63 and above read negative; "
               "printf('%u', column) gives the exact value";
    }
    if (type == "f32") {
        return "REAL; a NaN as NULL with <column>_nan = 1 (aggregates pass it over), infinities as REAL "
               "infinities";
    }
    if (type == "bytes") {
        return "TEXT when the bytes are UTF-8 text, else NULL; the bytes themselves in <column>_bytes";
    }
    if (type == "json") return "as the JSON value was: INTEGER, REAL or TEXT";
    return "INTEGER";
}

}  // namespace qm::json::formats::sqlite
