// A provider's timeline description, as qm-json reads it: for each event
// name, its pipeline stage, its part in a begin/end slice, the fields that are
// counters and the key that follows a packet through the stages, and what the
// html report makes of it (session states, markers, rates, facts). The build
// writes the castrelay plug-in's description beside the plug-in; the format
// is in docs/timeline.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm::json::records {

struct FieldType {
    std::string path;  // "packet.session_id" for a field of a nested record
    std::string type;  // "u8" ... "u64", "i16" ... "i64", "f32" or "bytes"
};

struct SliceRole {
    size_t name = 0;  // index into TimelineRules::slice_names
    bool begin = false;
};

struct JourneyStep {
    size_t journey = 0;            // index into TimelineRules::journeys
    std::vector<std::string> key;  // field paths, in the key's order
    bool end = false;              // the journey is over after this step
};

// An integer field's value that an occurrence must have (or must not).
struct FieldCondition {
    std::string field;
    bool equal = true;
    int64_t value = 0;
};

struct StateRule {
    size_t state = 0;  // index into TimelineRules::states
    std::optional<FieldCondition> when;
};

struct MarkerRule {
    size_t kind = 0;  // index into TimelineRules::marker_kinds
    std::optional<FieldCondition> when;
};

struct RateRule {
    size_t rate = 0;    // index into TimelineRules::rates
    std::string field;  // empty: each occurrence counts one
};

struct EventRule {
    std::string short_name;  // without the provider's "/<provider>/"
    std::string provider;
    size_t stage = 0;           // index into TimelineRules::stages
    std::string session_field;  // where the record names its session
    std::vector<FieldType> fields;
    std::optional<SliceRole> slice;
    std::vector<std::string> counters;  // field paths
    std::optional<JourneyStep> journey;
    std::vector<StateRule> states;  // the first that matches applies
    std::vector<MarkerRule> markers;
    std::vector<RateRule> rates;
    std::vector<std::string> facts;  // field paths
};

struct TimelineRules {
    // Stages of every description loaded, each provider's in pipeline order.
    std::vector<std::string> stages;
    std::vector<std::string> slice_names;
    std::vector<std::string> journeys;
    // The names of each journey's key parts ("session", "id"), by journey.
    std::vector<std::vector<std::string>> journey_keys;
    // The field whose first value names the device a trace came from.
    std::string device_field = "device_id";
    std::vector<std::string> states;
    std::vector<std::string> marker_kinds;
    std::vector<std::string> rates;
    std::vector<size_t> durations;                      // indexes into slice_names
    std::unordered_map<std::string, EventRule> events;  // by full event name

    const EventRule* find(std::string_view name) const;

    // Adds one description file; false with *error set ("<path>: <why>").
    // A description may hold this much at most (the castrelay one: 50 KB).
    static constexpr size_t kMaxDescriptionBytes = size_t{16} << 20;
    bool load(const std::string& path, std::string* error);
    // The same from text, for tests; source names it in errors.
    bool parse(std::string_view text, const std::string& source, std::string* error);
};

}  // namespace qm::json::records
