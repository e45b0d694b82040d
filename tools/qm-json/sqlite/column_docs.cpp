/*
 * Maps a record field's type to the SQLite column that holds it, and derives readable notes on
 * storage and unit, the unit from the column name alone. Unlisted types fall through to INTEGER.
 */
#include "sqlite/column_docs.h"

namespace qm::json {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    // The size test comes first: a shorter s would make the unsigned difference wrap, and substr
    // would throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

const char* sql_type_of(std::string_view type) {
    if (type == "f32") return "REAL";
    if (type == "bytes") return "TEXT";
    // An untyped column applies no conversion, so integers, reals and text stay as inserted.
    if (type == "json") return "";  // whatever the value is
    return "INTEGER";
}

std::string storage_of(std::string_view type) {
    if (type == "u64") {
        return "INTEGER holding the same 64 bits: values of 2^63 and above read negative; "
               "add 18446744073709551616 to get them back";
    }
    if (type == "f32") return "REAL; NaN as the text 'NaN', infinities as REAL infinities";
    if (type == "bytes") {
        return "TEXT when the bytes are UTF-8 text, else NULL; the bytes themselves in <column>_bytes";
    }
    if (type == "json") return "as the JSON value was: INTEGER, REAL or TEXT";
    return "INTEGER";
}

std::string unit_of(std::string_view column) {
    struct Ending {
        std::string_view tail;
        const char* unit;
    };
    static constexpr Ending kEndings[] = {
        {"_ns", "nanoseconds"},        {"_us", "microseconds"},
        {"_ms", "milliseconds"},       {"_deg", "degrees"},
        {"percent_filled", "percent"}, {"_bytes", "bytes"},
        {"data_size", "bytes"},        {"blob_size", "bytes"},
        {"config_size", "bytes"},      {"sample_rate", "hertz"},
        {"_frames", "audio frames"},   {"samples_per_channel", "samples per channel"},
    };
    // The first matching tail wins: delay_ms gives milliseconds; a name matching none gives an
    // empty unit.
    for (const Ending& e : kEndings) {
        if (ends_with(column, e.tail)) return e.unit;
    }
    return "";
}

}  // namespace qm::json
