// The Trace Event Format that Perfetto UI and speedscope open as a timeline:
// a process per receiver session (and one for the device), a thread per
// pipeline stage, "X" slices for begin/end pairs, "C" counter samples, journey
// steps linked by flows (bind_id, flow_in, flow_out) and "i" instants for the
// rest. Timestamps are microseconds since the trace's first occurrence, with
// the nanoseconds as three decimals; the absolute start is in "otherData".
// Every slice, step and instant carries its decoded record in args, or the
// raw bytes of an occurrence that did not decode.
#pragma once

#include <optional>
#include <string>

#include "event_sink.h"
#include "fast_stream.h"
#include "text_buffer.h"
#include "timeline/record_text.h"
#include "timeline/timeline.h"

namespace qm::json {

class ChromeSink final : public EventSink, private TimelineListener {
  public:
    ChromeSink(TextBuffer& out, const TimelineRules* rules, TimelineLimits limits = {});

    void begin() override;
    void trace_start(uint64_t timestamp) override { start_ = timestamp; }
    void decoded(const Occurrence& occ, const RecordJson& record) override;
    void undecoded(const Occurrence& occ, std::string_view reason) override;
    void end() override;

  private:
    // TimelineListener
    void process(uint32_t process, std::optional<uint64_t> session) override;
    void thread(const Track& track) override;
    void instant(const Track& track, const TimelinePoint& point, std::string_view unmatched) override;
    void slice(const SliceSpan& span) override;
    void counter(const Track& track, const TimelinePoint& point, std::string_view field,
                 const Number& value) override;
    void journey_step(const Track& track, const TimelinePoint& point, const JourneyPoint& step) override;
    void undecoded(const Track& track, const TimelinePoint& point) override;

    void open_event(std::string_view name, std::string_view suffix, std::string_view category, char phase,
                    const Track& track, uint64_t timestamp);
    void put_ids(const Track& track);
    void put_time(uint64_t timestamp);
    void put_duration(uint64_t from, uint64_t to);
    void put_string(std::string_view s);

    TextBuffer& out_;
    const TimelineRules* rules_;
    Timeline timeline_;
    std::optional<uint64_t> start_;
    bool first_ = true;
    std::string scratch_;
    RecordText record_;
};

}  // namespace qm::json
