// The html report's side of a conversion: every occurrence goes through the
// timeline once, and what the report shows is gathered as it passes, in
// memory that does not grow with the trace (see TraceReport). The page is
// written afterwards from one or two of these (report_page.h).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qm-json/engine/event_sink.h"
#include "qm-json/formats/html/journeys_in_flight.h"
#include "qm-json/formats/html/trace_report.h"
#include "qm-json/output/fast_stream.h"
#include "qm-json/output/text_buffer.h"
#include "qm-json/records/integer_map.h"
#include "qm-json/records/record_reader.h"
#include "qm-json/records/timeline.h"

namespace qm::json::formats::html {

class ReportSink final : public engine::EventSink, private records::TimelineListener {
  public:
    ReportSink(const records::TimelineRules* rules, std::string label, ReportLimits limits = {});

    void trace_start(uint64_t timestamp) override { report_.origin = timestamp; }
    size_t add_name(const records::EventName& name) override;
    void decoded(const engine::Occurrence& occ, const records::RecordJson& record) override;
    void undecoded(const engine::Occurrence& occ, std::string_view reason) override;
    void end() override;
    void library_message(bool error, std::string_view text) override;
    // The report looks at fields only, never at the JSON text.
    records::RecordNeeds record_needs() const override { return {.fields = true, .text = false}; }

    // What was gathered; fault: where reading stopped, empty when it did not.
    TraceReport take(std::string fault);

  private:
    // A counter track's value in force in one process, for how long it held
    // zero: its values in the trace's tally and, when plotted, the process's.
    struct HeldCounter {
        uint32_t process = 0;
        uint64_t since = 0;
        bool started = false;
        bool zero = false;
        CounterValues* trace = nullptr;
        CounterValues* own = nullptr;
    };

    // TimelineListener
    void process(uint32_t process, std::optional<uint64_t> session) override;
    void thread(const records::Track&) override {}
    void instant(const records::Track& track, const records::TimelinePoint& point,
                 std::string_view unmatched) override;
    void slice(const records::SliceSpan& span) override;
    void counter(const records::Track& track, const records::TimelinePoint& point, std::string_view field,
                 const records::Number& value) override;
    void journey_step(const records::Track& track, const records::TimelinePoint& point,
                      const records::JourneyPoint& step) override;
    void undecoded(const records::Track& track, const records::TimelinePoint& point) override;

    uint64_t since_start(uint64_t timestamp) const;
    ProcessReport& process_report(uint32_t process);
    void seen(const records::Track& track, uint64_t timestamp);
    void count(size_t row, uint64_t timestamp, bool without_data);
    // States, markers, rates and facts of one decoded record.
    void report_parts(const records::EventRule& rule, uint64_t timestamp);
    // The counter's value in force from time on, in the tallies.
    void hold_counter(HeldCounter& held, uint64_t time, const records::Number& value);
    // The value in force held until time.
    static void held_until(HeldCounter& held, uint64_t time);
    void finish_journey(const JourneysInFlight::Journey& j);

    TraceReport report_;
    records::Timeline timeline_;
    records::RecordReader record_;
    std::vector<const records::EventRule*> rules_by_slot_;
    std::unordered_map<uint32_t, size_t> unknown_ids_;  // id -> events row
    records::IntegerMap<size_t> process_index_;         // index + 1; 0: none yet
    size_t last_process_ = 0;                           // the same, of the last one asked
    // Held values by process and track (two events may sample one track),
    // and the same by key.
    std::map<std::pair<uint32_t, std::string>, HeldCounter> held_by_track_;
    // By timeline track (its index), each counter field sampled there: its
    // held value and, in a plotted process, its series in the process's
    // counters. A track has a few: they are looked through.
    struct TrackCounter {
        const std::string* field;  // a rule's own string: its address is the key
        HeldCounter* held;
        size_t series;
    };
    std::vector<std::vector<TrackCounter>> track_counters_;
    JourneysInFlight journeys_;
    // By journey and stages: where its times lie in the journey's map, which
    // does not move them.
    struct StagePair {
        size_t journey, from, to;
        StepTimes* times;
    };
    records::IntegerMap<StagePair> stage_pairs_;
    uint64_t last_time_ = 0;
};

}  // namespace qm::json::formats::html
