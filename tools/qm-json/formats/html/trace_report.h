// What the html report knows of one trace once it has streamed through: the
// summary's figures, each plotted session's reduced series, the journeys'
// stage latencies and the slices' durations. Everything here is bounded by
// the limits, not by the trace's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qm-json/formats/html/log_histogram.h"
#include "qm-json/formats/html/playback_tally.h"
#include "qm-json/formats/html/rate_columns.h"
#include "qm-json/formats/html/state_strip.h"
#include "qm-json/formats/html/time_buckets.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::formats::html {

struct ReportLimits {
    size_t columns = 2048;            // per time series
    size_t rate_columns = 4096;       // per rate
    uint64_t rate_width = 1'000'000;  // the narrowest rate column: 1 ms
    uint32_t plotted_sessions = 8;    // sessions beyond get a summary row only
    size_t journeys = 65536;          // followed at once, as the timeline does
    size_t slowest = 10;              // journeys listed per kind
    size_t messages = 100;            // library messages kept
    size_t names_per_reason = 50;     // event names listed per undecodable reason
    size_t unknown_ids = 1000;        // ids never announced counted one by one
};

struct EventCount {
    std::string label;
    uint64_t count = 0;
    uint64_t without_data = 0;
    uint64_t first = 0;  // timestamps as the trace holds them
    uint64_t last = 0;
};

struct Undecodable {
    std::string reason;
    uint64_t count = 0;
    std::map<std::string, uint64_t> by_event;  // at most limits.names_per_reason
    uint64_t other_events = 0;                 // occurrences of names past that
};

struct LibraryMessage {
    bool error = false;
    std::string text;
};

struct CounterSeries {
    std::string track;  // "<stage>.<field>"
    std::string unit;   // as the field's name tells it, or empty
    TimeBuckets samples;
};

struct MarkerSeries {
    TimeBuckets marks;
    std::map<std::string, uint64_t> by_event;
};

struct ProcessReport {
    uint32_t process = 0;
    std::optional<uint64_t> session;  // none: the device
    uint64_t occurrences = 0;
    uint64_t first = UINT64_MAX;  // nanoseconds since the trace's start
    uint64_t last = 0;
    std::vector<std::pair<std::string, std::string>> facts;  // field, value
    bool plotted = false;
    // Only for plotted processes:
    std::unique_ptr<StateStrip> states;
    std::vector<CounterSeries> counters;               // in order of first sample
    std::vector<std::optional<RateColumns>> rates;     // by rate index
    std::vector<std::optional<MarkerSeries>> markers;  // by marker kind
    PlaybackTally tally;                               // its health figures' sums
};

struct JourneyStepTime {
    size_t stage = 0;
    std::string event;
    uint64_t time = 0;  // nanoseconds since the trace's start
};

struct SlowJourney {
    uint64_t id = 0;
    // What the trace calls it: each key field's name and value at the first
    // step ("id" 17).
    std::vector<std::pair<std::string, std::string>> key;
    uint32_t process = 0;
    uint64_t total = 0;  // nanoseconds from the first step to the last
    std::vector<JourneyStepTime> steps;
};

// The time between two steps of a journey from one stage to another.
struct StepTimes {
    LogHistogram latency;
    TimeBuckets over_time;       // each step's time at when it happened
    uint64_t step_sum = 0;       // of the steps' numbers, for their order along the pipeline
    size_t pipeline = SIZE_MAX;  // the first stage of journeys that took this step
    explicit StepTimes(size_t columns) : over_time(columns) {}
};

struct JourneyReport {
    uint64_t journeys = 0;  // ids seen
    uint64_t measured = 0;  // of those, with two steps or more
    // (stage before, stage) -> time between the steps.
    std::map<std::pair<size_t, size_t>, StepTimes> stages;
    // first stage -> time from the first step to the last.
    std::map<size_t, LogHistogram> end_to_end;
    std::vector<SlowJourney> slowest;  // longest first
};

struct DurationReport {
    LogHistogram closed;
    TimeBuckets over_time;   // each closed slice's duration at its start
    uint64_t open = 0;       // begun and never ended
    uint64_t unmatched = 0;  // ended and never begun
    explicit DurationReport(size_t columns) : over_time(columns) {}
};

struct TraceReport {
    std::string label;
    const records::TimelineRules* rules = nullptr;  // names of stages, slices, states ...
    std::optional<uint64_t> origin;                 // the trace's first timestamp
    uint64_t first = 0;                             // of the occurrences reported
    uint64_t last = 0;
    uint64_t occurrences = 0;
    uint64_t without_data = 0;
    std::string fault;  // where reading stopped, when it did
    std::vector<EventCount> events;
    std::vector<Undecodable> undecodable;
    std::vector<LibraryMessage> messages;
    uint64_t message_count = 0;
    std::vector<ProcessReport> processes;  // in order of first sight
    uint64_t sessions_not_plotted = 0;
    std::vector<JourneyReport> journeys;  // by journey index
    // (slice name, stage) -> durations.
    std::map<std::pair<size_t, size_t>, DurationReport> durations;
    PlaybackTally tally;  // of every session, plotted or not
    ReportLimits limits;
};

}  // namespace qm::json::formats::html
