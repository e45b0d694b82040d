// The unit a field's name tells by its ending ("_us": microseconds), for
// every format that says it: the database's columns table, the report's
// axes.
#pragma once

#include <string>
#include <string_view>

namespace qm::json::formats {

inline std::string unit_of(std::string_view column) {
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
    for (const Ending& e : kEndings) {
        if (column.size() >= e.tail.size() && column.substr(column.size() - e.tail.size()) == e.tail)
            return e.unit;
    }
    return "";
}

}  // namespace qm::json::formats
