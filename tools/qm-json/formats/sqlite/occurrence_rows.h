// The rows that follow a trace's order, each kind on a thread of its own
// and from each record's text (parsed again there), so that the converting
// thread, the event tables' writers and these share the work:
// OccurrenceRows writes each occurrence's row with the session its record
// names and finds the device; TimelineRows runs the timeline and writes its
// slices and journeys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qm-json/formats/sqlite/sqlite_writer.h"
#include "qm-json/formats/sqlite/trace_summary.h"
#include "qm-json/records/parsed_record.h"
#include "qm-json/records/record_view.h"
#include "qm-json/records/timeline.h"

namespace qm::json::formats::sqlite {

class OccurrenceRows {
  public:
    // The occurrences table is made in `into`.
    OccurrenceRows(SqliteWriter& into, const records::TimelineRules* rules, int64_t trace, bool with_json);

    void decoded(const LoadedName& name, uint64_t seq, uint64_t timestamp, std::string_view json);
    // name is null for an id never announced.
    void undecoded(const LoadedName* name, uint64_t seq, uint64_t timestamp, std::string_view raw,
                   std::string_view reason);

    std::optional<uint64_t> device_id() const { return device_; }

  private:
    void look_for_device(const LoadedName& name);

    SqliteWriter& into_;
    const records::TimelineRules* rules_;
    int64_t trace_;
    bool with_json_;
    records::ParsedRecord parsed_;
    records::RecordView view_;
    std::optional<uint64_t> device_;
    std::vector<int8_t> device_in_;  // by slot: -1 not yet known, 0 no, 1 may name the device
    int insert_ = 0;
};

class TimelineRows final : private records::TimelineListener {
  public:
    // The slices and journey_steps tables are made in `into`.
    TimelineRows(SqliteWriter& into, const records::TimelineRules* rules, int64_t trace);

    void start(uint64_t timestamp) { start_ = timestamp; }
    void decoded(const LoadedName& name, uint64_t seq, uint64_t timestamp, std::string_view json);
    void undecoded(const LoadedName* name, uint32_t id, uint64_t seq, uint64_t timestamp);
    // Closes what the timeline holds open.
    void finish() { timeline_.finish(); }

  private:
    // TimelineListener
    void process(uint32_t process, std::optional<uint64_t> session) override;
    void thread(const records::Track&) override {}
    void instant(const records::Track& track, const records::TimelinePoint& point,
                 std::string_view unmatched) override;
    void slice(const records::SliceSpan& span) override;
    // Counter samples are a view over the event tables.
    void counter(const records::Track&, const records::TimelinePoint&, std::string_view,
                 const records::Number&) override {}
    void journey_step(const records::Track& track, const records::TimelinePoint& point,
                      const records::JourneyPoint& step) override;
    void undecoded(const records::Track&, const records::TimelinePoint&) override {}

    double seconds(uint64_t timestamp) const;
    void put_session(const records::Track& track);
    std::string_view stage_name(const records::Track& track) const;
    // The journey's key from the step's record.
    void put_key(const records::EventRule& rule, const records::JourneyPoint& step);
    void put_number(const std::optional<records::Number>& n);

    SqliteWriter& into_;
    const records::TimelineRules* rules_;
    int64_t trace_;
    records::Timeline timeline_;
    records::ParsedRecord parsed_;
    records::RecordView view_;
    std::optional<uint64_t> start_;
    std::unordered_map<uint32_t, uint64_t> sessions_;  // process -> session
    std::string key_;
    int insert_slice_ = 0;
    int insert_step_ = 0;
};

}  // namespace qm::json::formats::sqlite
