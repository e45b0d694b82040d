/*
 * Streams a trace into a text buffer as one JSON object in the Trace Event Format. Occurrences
 * enter through the EventSink methods, are rendered to JSON and go to the timeline, which calls
 * back through the private TimelineListener methods to write tracks, slices, counters and the
 * rest. Those callbacks share first_, which decides whether a comma is due before the next event.
 * begin has to come first and end last, because they write the two ends of the enclosing object.
 */
#include "chrome_sink.h"

#include <charconv>

#include "json_text.h"

namespace qm::json {

namespace {

// Track ids: pid 1 is the device, sessions follow; a thread's tid holds its
// pid so that tids stay unique across processes.
uint64_t pid_of(uint32_t process) { return static_cast<uint64_t>(process) + 1; }
// Process 2 has pid 3, so its stage 3 gets tid 3004 and its track without a stage gets 3000. Tids
// stay unique only while stage numbers are below 999.
uint64_t tid_of(const Track& t) {
    return pid_of(t.process) * 1000 + (t.stage == Track::kNoStage ? 0 : t.stage + 1);
}

}  // namespace

// The timeline receives *this while start_, first_, scratch_ and record_, declared after it, are
// not yet constructed, so its constructor must not call back into the sink.
ChromeSink::ChromeSink(TextBuffer& out, const TimelineRules* rules, TimelineLimits limits)
    : out_(out), rules_(rules), timeline_(rules, *this, limits) {}

void ChromeSink::begin() { out_.append("{\"traceEvents\": [\n"); }

void ChromeSink::end() {
    // This has to run before the bracket is written, so that events reported from finish still
    // land inside the array.
    timeline_.finish();
    out_.append(first_ ? "]" : "\n]");
    out_.append(", \"displayTimeUnit\": \"ns\"");
    if (start_) {
        // A string: the nanoseconds since an epoch do not fit a double.
        out_.append(", \"otherData\": {\"trace_start_ns\": \"");
        char buf[24];
        // to_chars writes no terminating zero, so the length comes from its end pointer; 24 bytes
        // hold the at most 20 digits of a 64-bit value.
        out_.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, *start_).ptr - buf));
        out_.append("\"}");
    }
    out_.append("}\n");
}

void ChromeSink::decoded(const Occurrence& occ, const RecordJson& record) {
    // Rendering comes first because parse takes no argument and works on what record_ already
    // holds.
    const std::string& json = record_.render(record);
    // Only the events a rule names are looked into.
    const RecordView& view =
        rules_ != nullptr && occ.name->rule != nullptr ? record_.parse() : record_.clear();
    timeline_.decoded(occ.seq, occ.name->text, occ.name->rule, occ.timestamp, json, view);
}

void ChromeSink::undecoded(const Occurrence& occ, std::string_view reason) {
    std::string& json = record_.text();
    json = "{\"raw\": \"";
    append_hex(json, occ.raw);
    json += "\", \"error\": ";
    append_json_string(json, reason);
    json += "}";
    // The text is kept in a local so that the view passed below stays valid during the call. An
    // unnamed id 7 becomes "unknown id 7".
    const std::string unknown = occ.name == nullptr ? "unknown id " + std::to_string(occ.id) : std::string();
    timeline_.undecoded(occ.seq, occ.name != nullptr ? occ.name->text : std::string_view(unknown),
                        occ.name != nullptr ? occ.name->rule : nullptr, occ.timestamp, json);
}

void ChromeSink::put_string(std::string_view s) {
    scratch_.clear();
    append_json_string(scratch_, s);
    out_.append(scratch_);
}

// With a start of 1000000, a timestamp of 1002345 is written as 2.345 and one of 999500 as -0.500.
// The smaller value is subtracted from the larger, as the unsigned difference would otherwise
// wrap. Without a start the time is 0.000. Integer arithmetic keeps every nanosecond, which a
// double could lose.
void ChromeSink::put_time(uint64_t timestamp) {
    const uint64_t start = start_.value_or(timestamp);
    const bool before = timestamp < start;
    const uint64_t ns = before ? start - timestamp : timestamp - start;
    char* p = out_.reserve(32);
    char* e = p;
    if (before) *e++ = '-';
    e = std::to_chars(e, p + 32, ns / 1000).ptr;
    const auto frac = static_cast<unsigned>(ns % 1000);
    *e++ = '.';
    *e++ = static_cast<char>('0' + frac / 100);
    *e++ = static_cast<char>('0' + frac / 10 % 10);
    *e++ = static_cast<char>('0' + frac % 10);
    out_.commit(static_cast<size_t>(e - p));
}

// Requires to >= from, since the difference is unsigned. From 1500 to 4750 gives 3.250.
void ChromeSink::put_duration(uint64_t from, uint64_t to) {
    const uint64_t ns = to - from;
    char* p = out_.reserve(32);
    char* e = std::to_chars(p, p + 32, ns / 1000).ptr;
    const auto frac = static_cast<unsigned>(ns % 1000);
    *e++ = '.';
    *e++ = static_cast<char>('0' + frac / 100);
    *e++ = static_cast<char>('0' + frac / 10 % 10);
    *e++ = static_cast<char>('0' + frac % 10);
    out_.commit(static_cast<size_t>(e - p));
}

void ChromeSink::put_ids(const Track& track) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "\"pid\": %llu, \"tid\": %llu",
                                static_cast<unsigned long long>(pid_of(track.process)),
                                static_cast<unsigned long long>(tid_of(track)));
    out_.append(buf, static_cast<size_t>(n));
}

// Leaves the event's object open after "ts": the caller appends duration or args as its phase
// needs, then the closing brace.
void ChromeSink::open_event(std::string_view name, std::string_view suffix, std::string_view category,
                            char phase, const Track& track, uint64_t timestamp) {
    if (!first_) out_.append(",\n");
    first_ = false;
    out_.append("{\"name\": ");
    put_string(std::string(name) + std::string(suffix));
    if (!category.empty()) {
        out_.append(", \"cat\": ");
        put_string(category);
    }
    out_.append(", \"ph\": \"");
    out_.put(phase);
    out_.append("\"");
    // An instant's scope "t" draws it on its own thread only.
    if (phase == 'i') out_.append(", \"s\": \"t\"");
    out_.append(", ");
    put_ids(track);
    out_.append(", \"ts\": ");
    put_time(timestamp);
}

// Writes two metadata events at once, so the comma between them is fixed and only the first
// consults first_. Using the pid as sort index puts the device, pid 1, ahead of the sessions.
void ChromeSink::process(uint32_t process, std::optional<uint64_t> session) {
    const std::string name = process == 0 ? "device"
                             : session    ? "session " + std::to_string(*session)
                                          : "other sessions";
    if (!first_) out_.append(",\n");
    first_ = false;
    const std::string pid = std::to_string(pid_of(process));
    out_.append("{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": " + pid + ", \"args\": {\"name\": ");
    put_string(name);
    out_.append("}},\n{\"name\": \"process_sort_index\", \"ph\": \"M\", \"pid\": " + pid +
                ", \"args\": {\"sort_index\": " + pid + "}}");
}

void ChromeSink::thread(const Track& track) {
    // A track without a stage, or without rules to name it, is called "events" and sorts at 0,
    // before stage 0, which sorts at 1.
    const bool staged = track.stage != Track::kNoStage && rules_ != nullptr;
    if (!first_) out_.append(",\n");
    first_ = false;
    out_.append("{\"name\": \"thread_name\", \"ph\": \"M\", ");
    put_ids(track);
    out_.append(", \"args\": {\"name\": ");
    put_string(staged ? std::string_view(rules_->stages[track.stage]) : std::string_view("events"));
    out_.append("}},\n{\"name\": \"thread_sort_index\", \"ph\": \"M\", ");
    put_ids(track);
    out_.append(", \"args\": {\"sort_index\": " + std::to_string(staged ? track.stage + 1 : 0) + "}}");
}

// A non-empty unmatched is the reason an event found no partner; it marks the name and wraps the
// record as {"unmatched": reason, "data": record}.
void ChromeSink::instant(const Track& track, const TimelinePoint& point, std::string_view unmatched) {
    open_event(point.name, unmatched.empty() ? "" : " (unmatched)", point.category, 'i', track,
               point.timestamp);
    out_.append(", \"args\": ");
    if (unmatched.empty()) {
        out_.append(point.json);
    } else {
        out_.append("{\"unmatched\": ");
        put_string(unmatched);
        out_.append(", \"data\": ");
        out_.append(point.json);
        out_.append("}");
    }
    out_.append("}");
}

// A slice without an end record still has an end_timestamp to take its duration from; its args
// then give the reason it stayed open instead of an "end" record. rules_ is used unchecked, so
// slices may be reported only when rules were given.
void ChromeSink::slice(const SliceSpan& span) {
    const bool open = !span.end.has_value();
    open_event(rules_->slice_names[span.name], open ? " (open)" : "", span.begin.category, 'X', span.track,
               span.begin.timestamp);
    out_.append(", \"dur\": ");
    put_duration(span.begin.timestamp, span.end_timestamp);
    out_.append(", \"args\": {\"begin\": ");
    out_.append(span.begin.json);
    if (open) {
        out_.append(", \"open\": ");
        put_string(span.open_reason);
    } else {
        out_.append(", \"end\": ");
        out_.append(span.end->json);
    }
    out_.append("}}");
}

void ChromeSink::counter(const Track& track, const TimelinePoint& point, std::string_view field,
                         const Number& value) {
    // Viewers name the track "<name> <arg>": "<stage> <field>".
    const std::string_view stage =
        track.stage != Track::kNoStage ? std::string_view(rules_->stages[track.stage]) : point.name;
    open_event(stage, "", point.category, 'C', track, point.timestamp);
    out_.append(", \"args\": {");
    put_string(field);
    out_.append(": ");
    // The number's own text is copied without quotes or conversion, so no digits are lost on the
    // way.
    out_.append(value.text());
    out_.append("}}");
}

void ChromeSink::journey_step(const Track& track, const TimelinePoint& point, const JourneyPoint& step) {
    // A nanosecond long: flows bind only to slices, and viewers that draw
    // durations mis-pair slices of no length that start with a longer one.
    open_event(point.name, "", point.category, 'X', track, point.timestamp);
    out_.append(", \"dur\": 0.001");
    // The first step of several only flows out, the last only flows in and those between do both.
    // A journey of a single step has neither and gets no bind_id.
    const bool flow_in = step.step > 0;
    const bool flow_out = !step.last;
    if (flow_in || flow_out) {
        out_.append(", \"bind_id\": " + std::to_string(step.id));
        if (flow_in) out_.append(", \"flow_in\": true");
        if (flow_out) out_.append(", \"flow_out\": true");
    }
    out_.append(", \"args\": ");
    out_.append(point.json);
    out_.append("}");
}

void ChromeSink::undecoded(const Track& track, const TimelinePoint& point) {
    open_event(point.name, "", point.category, 'i', track, point.timestamp);
    out_.append(", \"args\": ");
    out_.append(point.json);
    out_.append("}");
}

}  // namespace qm::json
