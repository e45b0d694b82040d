// The Trace Event Format that Perfetto UI, the Chrome DevTools Performance
// panel and speedscope open as a timeline: a process per receiver session
// (and one for the device), a thread per pipeline stage, "X" slices for
// begin/end pairs, "C" counter samples, journey steps linked by flows (both
// as bind_id, flow_in and flow_out on the steps and as "s"/"t"/"f" flow
// events beside them: viewers read one or the other) and "I" instants for the
// rest. Timestamps are microseconds with the nanoseconds as three decimals,
// counted from one microsecond before the trace's first occurrence (DevTools
// leaves events at ts 0 out of the trace's bounds); the absolute start and
// that origin are in "otherData". Every slice, step and instant carries its
// decoded record in args, with integers that a double cannot hold as strings,
// or the raw bytes of an occurrence that did not decode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm-json/engine/event_sink.h"
#include "qm-json/formats/chrome/wide_integers.h"
#include "qm-json/output/fast_stream.h"
#include "qm-json/output/text_buffer.h"
#include "qm-json/records/integer_map.h"
#include "qm-json/records/record_reader.h"
#include "qm-json/records/timeline.h"

namespace qm::json::formats::chrome {

class ChromeSink final : public engine::EventSink, private records::TimelineListener {
  public:
    ChromeSink(output::TextBuffer& out, const records::TimelineRules* rules,
               records::TimelineLimits limits = {});

    void begin() override;
    void trace_start(uint64_t timestamp) override { start_ = timestamp; }
    void decoded(const engine::Occurrence& occ, const records::RecordJson& record) override;
    void undecoded(const engine::Occurrence& occ, std::string_view reason) override;
    void end() override;
    records::RecordNeeds record_needs() const override {
        return {.fields = true, .text = true, .rewrite = &quote_wide_integers};
    }

  private:
    // TimelineListener
    void process(uint32_t process, std::optional<uint64_t> session) override;
    void thread(const records::Track& track) override;
    void instant(const records::Track& track, const records::TimelinePoint& point,
                 std::string_view unmatched) override;
    void slice(const records::SliceSpan& span) override;
    void counter(const records::Track& track, const records::TimelinePoint& point, std::string_view field,
                 const records::Number& value) override;
    void journey_step(const records::Track& track, const records::TimelinePoint& point,
                      const records::JourneyPoint& step) override;
    void undecoded(const records::Track& track, const records::TimelinePoint& point) override;

    // What names an event's opening when its strings are a rule's own: the
    // rule and the kind of event (0 instant, 1 unmatched end, 2 counter,
    // 3 journey step, 4 undecoded, 5 to 7 the flow events s, t and f, then
    // slices by name and openness); 0 for none.
    static constexpr uint64_t kSliceKinds = 8;
    static constexpr uint64_t kMaxKinds = 1024;
    static uint64_t rule_key(const records::EventRule* rule, uint64_t kind);
    void open_event(std::string_view name, std::string_view suffix, std::string_view category, char phase,
                    const records::Track& track, uint64_t timestamp, uint64_t rule_key = 0);
    // What an event's text holds before its ids, written once per name.
    const std::string& opening(std::string_view name, std::string_view suffix, std::string_view category,
                               char phase);
    void put_ids(const records::Track& track);
    void put_time(uint64_t timestamp);
    void put_duration(uint64_t from, uint64_t to);
    void put_string(std::string_view s);
    void put_flow(const records::Track& track, const records::TimelinePoint& point,
                  const records::JourneyPoint& step);

    output::TextBuffer& out_;
    const records::TimelineRules* rules_;
    records::Timeline timeline_;
    std::optional<uint64_t> start_;
    bool first_ = true;
    std::string scratch_;
    std::string quoted_;  // a record's text with its wide integers quoted
    records::RecordReader record_;
    // Strings written again and again, as JSON, by their own address.
    struct Quoted {
        bool used = false;
        std::string text, json;
    };
    std::vector<Quoted> strings_ = std::vector<Quoted>(256);
    struct Opening {
        std::string name, suffix, category;
        char phase = 0;
        std::string text;
    };
    static constexpr size_t kOpenings = 1024;
    std::vector<Opening> openings_ = std::vector<Opening>(kOpenings);
    records::IntegerMap<std::string> rule_openings_;
    // By track index: its "pid" and "tid" members (at most 7 + 10 + 9 + 20
    // bytes), zero-padded; size 0 until made.
    struct TrackIds {
        char text[60] = {};
        uint32_t size = 0;
    };
    std::vector<TrackIds> ids_;
    // The occurrence that did not decode, while the timeline places it: its
    // payload's hex is written straight out, a piece at a time.
    struct Undecodable {
        std::span<const uint8_t> raw;
        std::string_view reason;
    };
    std::optional<Undecodable> undecodable_;
};

}  // namespace qm::json::formats::chrome
