// What the conversion of one trace leaves for its database: where its rows
// are, and what was learnt while they were written (the names with their
// counts and spans, the span of the trace, whether its clock went back).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm-json/formats/format_output.h"
#include "qm-json/formats/sqlite/event_rows.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::formats::sqlite {

// An event name of one trace, with its table's slot: slot + 1 is its
// event_names.event.
struct LoadedName {
    std::string text;  // as the trace announced it
    const records::EventRule* rule = nullptr;
    size_t slot = 0;
    size_t part = 0;  // the part file that holds its table
    uint64_t occurrences = 0;
    uint64_t undecoded = 0;
    uint64_t first_timestamp = 0;
    uint64_t last_timestamp = 0;
};

// The part files of one trace: the occurrences; the slices and journeys;
// the event tables, shared out by slot.
struct Parts {
    static constexpr size_t kCount = 5;
    static constexpr size_t kOccurrences = 0;
    static constexpr size_t kTimeline = 1;
    static constexpr size_t kFirstEvents = 2;
    static size_t of_table(size_t slot) { return kFirstEvents + slot % (kCount - kFirstEvents); }
};

struct TraceSummary {
    TraceFile file;
    int64_t trace = 1;                               // traces.trace
    std::vector<std::string> parts;                  // Parts::kCount paths
    std::vector<std::unique_ptr<LoadedName>> names;  // by slot
    std::vector<TableLayout> tables;                 // by slot; not created when no record came
    std::optional<uint64_t> start_timestamp;
    std::optional<uint64_t> end_timestamp;
    uint64_t occurrences = 0;
    uint64_t unannounced = 0;
    bool monotonic = true;
    std::optional<uint64_t> device_id;
    std::string fault;  // empty when complete
};

}  // namespace qm::json::formats::sqlite
