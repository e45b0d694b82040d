// Turns a trace's occurrences, in trace order, into a timeline: processes
// (the device and each receiver session), threads (the pipeline stages),
// duration slices from begin/end pairs, counter samples and the journeys of
// packets and frames from stage to stage. The timeline is told to a listener
// as it forms, in one pass: the Chrome export writes it as Trace Event
// Format, the SQLite export as tables.
//
// Every occurrence reaches the listener exactly once: as part of a slice, as
// a journey step, or as an instant; counter samples come on top.
//
// Memory stays bounded: at most limits.open_slices slices are open at a time
// (past that, the stage holding the oldest open slice has its slices closed,
// marked open), at most limits.journeys journeys are followed (past that, the
// oldest is forgotten and a later step of it starts a new journey) and at most
// limits.processes sessions get a process of their own (later sessions share
// one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm-json/records/integer_map.h"
#include "qm-json/records/journey_table.h"
#include "qm-json/records/record_view.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::records {

// A thread of the timeline: one stage of one process. Stage kNoStage holds
// the occurrences that no rule places.
struct Track {
    static constexpr size_t kNoStage = SIZE_MAX;
    uint32_t process = 0;  // 0: the device; then the sessions, as first seen
    size_t stage = kNoStage;
    // Its place among the tracks in the order they were announced, from 0:
    // where a listener keeps what it knows of each.
    uint32_t index = 0;
};

// One occurrence as the timeline saw it.
struct TimelinePoint {
    uint64_t seq = 0;
    uint64_t timestamp = 0;
    std::string_view name;            // the event's short name, or its full name without a rule
    std::string_view category;        // the provider, or the name's first path element
    std::string_view json;            // the record's JSON text
    const EventRule* rule = nullptr;  // the event's rule, if any
};

struct SliceSpan {
    Track track;
    size_t name = 0;  // index into TimelineRules::slice_names
    TimelinePoint begin;
    std::optional<TimelinePoint> end;  // none when closed without its end event
    uint64_t end_timestamp = 0;
    // Why a slice without its end event was closed where it was.
    std::string_view open_reason;
};

struct JourneyPoint {
    size_t journey = 0;  // index into TimelineRules::journeys
    uint64_t id = 0;     // unique per journey in this trace, from 1
    uint32_t step = 0;   // 0 for the first occurrence of the journey
    bool last = false;   // a step after which the journey is over
    size_t previous_stage = Track::kNoStage;
    uint64_t previous_timestamp = 0;  // of the step before, when step > 0
};

class TimelineListener {
  public:
    virtual ~TimelineListener() = default;
    // A process or thread, before anything happens on it.
    virtual void process(uint32_t process, std::optional<uint64_t> session) = 0;
    virtual void thread(const Track& track) = 0;
    // unmatched: an end event with no open slice of its kind (why).
    virtual void instant(const Track& track, const TimelinePoint& point, std::string_view unmatched) = 0;
    virtual void slice(const SliceSpan& span) = 0;
    virtual void counter(const Track& track, const TimelinePoint& point, std::string_view field,
                         const Number& value) = 0;
    virtual void journey_step(const Track& track, const TimelinePoint& point, const JourneyPoint& step) = 0;
    // An occurrence without a decoded record; json holds its raw bytes and
    // the reason as a JSON object.
    virtual void undecoded(const Track& track, const TimelinePoint& point) = 0;
};

struct TimelineLimits {
    size_t open_slices = 4096;
    size_t journeys = 65536;
    uint32_t processes = 4096;
};

class Timeline {
  public:
    // rules may be null: then every occurrence is an instant on the device.
    Timeline(const TimelineRules* rules, TimelineListener& listener, TimelineLimits limits = {});

    // name: the full event name; rule: its rule, or null; record: the
    // occurrence's record, parsed from json (lookups in a record that did not
    // parse find nothing).
    void decoded(uint64_t seq, std::string_view name, const EventRule* rule, uint64_t timestamp,
                 std::string_view json, const RecordView& record);
    void undecoded(uint64_t seq, std::string_view name, const EventRule* rule, uint64_t timestamp,
                   std::string_view json);
    // Closes what is still open at the last timestamp seen.
    void finish();
    // The track of the last occurrence, for a listener that looks further
    // into it: its session's process, found once.
    const Track& last_track() const { return last_track_; }

  private:
    struct OpenSlice {
        size_t name;
        uint64_t order;  // when it was opened, among all slices
        uint64_t seq;
        uint64_t timestamp;
        std::string_view short_name;  // the rule's: slices come from rules only
        std::string_view category;
        std::string json;
        const EventRule* rule;
    };
    struct Stack {
        std::vector<OpenSlice> slices;
    };
    // Where a rule's fields lie in the records of one shape.
    struct Places {
        uint64_t shape = 0;  // its serial
        const EventRule* rule = nullptr;
        bool session_known = false;  // else too many places: looked up each time
        ShapeLookups::Fields session;
        std::vector<std::optional<size_t>> counters;
        std::vector<std::optional<size_t>> key;
    };
    const Places* places_for(const EventRule& rule, const RecordView& record);

    TimelinePoint point_for(const EventRule* rule, uint64_t seq, std::string_view name, uint64_t timestamp,
                            std::string_view json) const;
    Track track_for(const EventRule* rule, std::optional<uint64_t> session);
    void begin_slice(const Track& track, const EventRule& rule, const TimelinePoint& point);
    void end_slice(const Track& track, const EventRule& rule, const TimelinePoint& point);
    // Closes the slices of stack from index `from` up, innermost first.
    void close_from(const Track& track, std::vector<OpenSlice>& stack, size_t from, uint64_t timestamp,
                    std::string_view reason);
    void forget_oldest_journey();
    void make_room_for_slice();
    void step(const Track& track, const EventRule& rule, const TimelinePoint& point, const RecordView& record,
              const Places* places);

    const TimelineRules* rules_;
    TimelineListener& listener_;
    TimelineLimits limits_;
    uint64_t last_timestamp_ = 0;
    Track last_track_;

    uint32_t process_for(uint64_t session);

    IntegerMap<uint32_t> processes_;  // session -> process
    bool device_seen_ = false;
    bool overflow_seen_ = false;
    // The session asked for last and its process: occurrences come in runs
    // of one session.
    std::optional<uint64_t> last_session_;
    uint32_t last_process_ = 0;
    // Threads seen, by index, and the open slices of each; by process, the
    // index + 1 of each stage's thread (stage + 1, 0 for no stage), 0 while
    // there is none. Two indexings, no hashing, for every occurrence.
    std::vector<Track> tracks_;
    std::deque<Stack> stacks_;
    std::vector<std::vector<uint32_t>> stage_tracks_;
    size_t open_slices_ = 0;
    uint64_t slice_order_ = 0;
    std::vector<std::string> spare_json_;  // of closed slices, for the next to open

    IntegerMap<Places> places_;  // by shape serial
    JourneyTable journeys_;
    std::deque<std::pair<uint32_t, uint64_t>> journey_order_;  // entry and id, oldest first
    uint64_t journey_ids_ = 0;
};

}  // namespace qm::json::records
