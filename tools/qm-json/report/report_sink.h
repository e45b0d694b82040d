// The html report's side of a conversion: every occurrence goes through the
// timeline once, and what the report shows is gathered as it passes, in
// memory that does not grow with the trace (see TraceReport). The page is
// written afterwards from one or two of these (report_page.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "event_sink.h"
#include "fast_stream.h"
#include "report/trace_report.h"
#include "text_buffer.h"
#include "timeline/record_text.h"
#include "timeline/timeline.h"

namespace qm::json::report {

class ReportSink final : public EventSink, private TimelineListener {
  public:
    ReportSink(const TimelineRules* rules, std::string label, ReportLimits limits = {});

    void trace_start(uint64_t timestamp) override { report_.origin = timestamp; }
    size_t add_name(const EventName& name) override;
    void decoded(const Occurrence& occ, const RecordJson& record) override;
    void undecoded(const Occurrence& occ, std::string_view reason) override;
    void end() override;
    void library_message(bool error, std::string_view text) override;

    // What was gathered; fault: where reading stopped, empty when it did not.
    TraceReport take(std::string fault);

  private:
    struct Journey {
        size_t journey = 0;  // index into TimelineRules::journeys
        uint32_t process = 0;
        std::vector<JourneyStepTime> steps;
    };
    struct CounterKey {
        uint32_t process;
        const std::string* field;  // a rule's own string: its address is the key
        size_t stage;
        bool operator==(const CounterKey&) const = default;
    };
    struct CounterKeyHash {
        size_t operator()(const CounterKey& k) const {
            return std::hash<const void*>()(k.field) ^ (size_t{k.process} << 20) ^ k.stage;
        }
    };

    // TimelineListener
    void process(uint32_t process, std::optional<uint64_t> session) override;
    void thread(const Track&) override {}
    void instant(const Track& track, const TimelinePoint& point, std::string_view unmatched) override;
    void slice(const SliceSpan& span) override;
    void counter(const Track& track, const TimelinePoint& point, std::string_view field,
                 const Number& value) override;
    void journey_step(const Track& track, const TimelinePoint& point, const JourneyPoint& step) override;
    void undecoded(const Track& track, const TimelinePoint& point) override;

    uint64_t since_start(uint64_t timestamp) const;
    ProcessReport& process_report(uint32_t process);
    void seen(const Track& track, uint64_t timestamp);
    void count(size_t row, uint64_t timestamp, bool without_data);
    // States, markers, rates and facts of one decoded record.
    void report_parts(const EventRule& rule, uint64_t timestamp);
    void finish_journey(uint64_t id, Journey& j);

    TraceReport report_;
    Timeline timeline_;
    RecordText record_;
    std::vector<const EventRule*> rules_by_slot_;
    std::unordered_map<uint32_t, size_t> unknown_ids_;  // id -> events row
    std::unordered_map<uint64_t, uint32_t> process_of_session_;
    std::unordered_map<uint32_t, size_t> process_index_;
    std::unordered_map<CounterKey, size_t, CounterKeyHash> counter_index_;
    std::map<uint64_t, Journey> journeys_;  // by id: the oldest first
    uint64_t last_time_ = 0;
};

}  // namespace qm::json::report
