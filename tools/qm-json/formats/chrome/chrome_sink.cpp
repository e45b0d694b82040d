#include "qm-json/formats/chrome/chrome_sink.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "qm-json/formats/chrome/wide_integers.h"
#include "qm-json/output/json_text.h"
#include "qm-json/output/number_format.h"

namespace qm::json::formats::chrome {

namespace {

// Track ids: pid 1 is the device, sessions follow; a thread's tid holds its
// pid so that tids stay unique across processes.
uint64_t pid_of(uint32_t process) { return static_cast<uint64_t>(process) + 1; }
uint64_t tid_of(const records::Track& t) {
    return pid_of(t.process) * 1000 + (t.stage == records::Track::kNoStage ? 0 : t.stage + 1);
}

// The first occurrence is at ts 1.000 rather than 0: DevTools bounds a trace
// by its events at a ts other than 0, so an occurrence at 0 would leave the
// panel's zero at the next one and every time it shows that much early.
constexpr uint64_t kOriginLeadNs = 1000;
static_assert(kOriginLeadNs % 1000 == 0, "whole microseconds, added before the decimals");

// Writes whole microseconds and the nanoseconds past them as three decimals.
char* put_micros(char* p, char*, uint64_t micros, uint64_t nanos) {
    p = output::format_unsigned(p, micros);
    const auto frac = static_cast<unsigned>(nanos);
    *p++ = '.';
    *p++ = static_cast<char>('0' + frac / 100);
    *p++ = static_cast<char>('0' + frac / 10 % 10);
    *p++ = static_cast<char>('0' + frac % 10);
    return p;
}
char* put_micros(char* p, char* end, uint64_t ns) { return put_micros(p, end, ns / 1000, ns % 1000); }

}  // namespace

ChromeSink::ChromeSink(output::TextBuffer& out, const records::TimelineRules* rules,
                       records::TimelineLimits limits)
    : out_(out), rules_(rules), timeline_(rules, *this, limits) {}

void ChromeSink::begin() { out_.append("{\"traceEvents\": [\n"); }

void ChromeSink::end() {
    timeline_.finish();
    out_.append(first_ ? "]" : "\n]");
    out_.append(", \"displayTimeUnit\": \"ns\"");
    if (start_) {
        // Strings: nanoseconds since an epoch do not fit a double. The
        // origin, where ts is 0, is before a clock's zero for a trace that
        // starts within a microsecond of it.
        char buf[24];
        const auto put = [&](uint64_t n) {
            out_.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
        };
        out_.append(", \"otherData\": {\"trace_start_ns\": \"");
        put(*start_);
        out_.append("\", \"ts_origin_ns\": \"");
        if (*start_ < kOriginLeadNs) out_.put('-');
        put(*start_ < kOriginLeadNs ? kOriginLeadNs - *start_ : *start_ - kOriginLeadNs);
        out_.append("\"}");
    }
    out_.append("}\n");
}

void ChromeSink::decoded(const engine::Occurrence& occ, const records::RecordJson& record) {
    // Only the events a rule names are looked into.
    const records::RecordView& view =
        record_.read(record, rules_ != nullptr && occ.name->rule != nullptr, /*text=*/true);
    timeline_.decoded(occ.seq, occ.name->text, occ.name->rule, occ.timestamp,
                      record.rewritten() ? view.text() : quote_wide_integers(view.text(), quoted_), view);
}

void ChromeSink::undecoded(const engine::Occurrence& occ, std::string_view reason) {
    // The timeline hands the point to undecoded(track, point) at once, which
    // writes the arguments.
    undecodable_ = Undecodable{occ.raw, reason};
    const std::string unknown = occ.name == nullptr ? "unknown id " + std::to_string(occ.id) : std::string();
    timeline_.undecoded(occ.seq, occ.name != nullptr ? occ.name->text : std::string_view(unknown),
                        occ.name != nullptr ? occ.name->rule : nullptr, occ.timestamp, "{}");
    undecodable_.reset();
}

void ChromeSink::put_string(std::string_view s) {
    // The strings are mostly the rules' own, written again and again: their
    // addresses find the slot, their text confirms it.
    const uint64_t h = (reinterpret_cast<uintptr_t>(s.data()) ^ s.size()) * 0x9E3779B97F4A7C15ull;
    Quoted& q = strings_[static_cast<size_t>(h >> 56)];
    if (!q.used || q.text != s) {
        q.used = true;
        q.text.assign(s);
        q.json.clear();
        output::append_json_string(q.json, s);
    }
    out_.append(q.json);
}

void ChromeSink::put_time(uint64_t timestamp) {
    // Split so that nothing overflows, whatever the two clocks read.
    const uint64_t start = start_.value_or(timestamp);
    char* p = out_.reserve(32);
    char* e = p;
    if (timestamp >= start) {
        const uint64_t ns = timestamp - start;
        e = put_micros(e, p + 32, ns / 1000 + kOriginLeadNs / 1000, ns % 1000);
    } else if (start - timestamp <= kOriginLeadNs) {
        e = put_micros(e, p + 32, kOriginLeadNs - (start - timestamp));
    } else {
        *e++ = '-';
        e = put_micros(e, p + 32, start - timestamp - kOriginLeadNs);
    }
    out_.commit(static_cast<size_t>(e - p));
}

void ChromeSink::put_duration(uint64_t from, uint64_t to) {
    char* p = out_.reserve(32);
    out_.commit(static_cast<size_t>(put_micros(p, p + 32, to - from) - p));
}

void ChromeSink::put_ids(const records::Track& track) {
    // The same few tracks again and again: their text is made once, and
    // copied whole (the zeros after it are overwritten by what follows).
    if (track.index >= ids_.size()) ids_.resize(static_cast<size_t>(track.index) + 1);
    TrackIds& ids = ids_[track.index];
    if (ids.size == 0) {
        char* e = ids.text;
        const auto put = [&e](std::string_view s) { e = std::copy(s.begin(), s.end(), e); };
        put("\"pid\": ");
        e = output::format_unsigned(e, pid_of(track.process));
        put(", \"tid\": ");
        e = output::format_unsigned(e, tid_of(track));
        ids.size = static_cast<uint32_t>(e - ids.text);
    }
    std::memcpy(out_.reserve(sizeof ids.text), ids.text, sizeof ids.text);
    out_.commit(ids.size);
}

const std::string& ChromeSink::opening(std::string_view name, std::string_view suffix,
                                       std::string_view category, char phase) {
    // The names are the rules' and the trace's own strings: their addresses
    // find the slot, their text confirms it.
    const uint64_t h =
        (reinterpret_cast<uintptr_t>(name.data()) ^ (reinterpret_cast<uintptr_t>(category.data()) << 7) ^
         (reinterpret_cast<uintptr_t>(suffix.data()) << 13) ^ static_cast<uint64_t>(phase)) *
        0x9E3779B97F4A7C15ull;
    Opening& o = openings_[static_cast<size_t>(h >> 54) & (kOpenings - 1)];
    if (o.phase == phase && o.name == name && o.suffix == suffix && o.category == category) return o.text;
    o.name.assign(name);
    o.suffix.assign(suffix);
    o.category.assign(category);
    o.phase = phase;
    std::string& t = o.text;
    t = "{\"name\": ";
    output::append_json_string(t, std::string(name) + std::string(suffix));
    if (!category.empty()) {
        t += ", \"cat\": ";
        output::append_json_string(t, category);
    }
    t += ", \"ph\": \"";
    t += phase;
    t += "\"";
    if (phase == 'I') t += ", \"s\": \"t\"";
    t += ", ";
    return t;
}

uint64_t ChromeSink::rule_key(const records::EventRule* rule, uint64_t kind) {
    // Addresses stay below 2^48; kinds beyond kMaxKinds are not kept.
    if (rule == nullptr || kind >= kMaxKinds) return 0;
    return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rule)) << 10) | kind;
}

void ChromeSink::open_event(std::string_view name, std::string_view suffix, std::string_view category,
                            char phase, const records::Track& track, uint64_t timestamp, uint64_t rule_key) {
    if (!first_) out_.append(",\n");
    first_ = false;
    if (rule_key != 0) {
        // The names are the rule's: the rule and the kind of event settle the text.
        std::string& text = rule_openings_[rule_key];
        if (text.empty()) text = opening(name, suffix, category, phase);
        out_.append(text);
    } else {
        out_.append(opening(name, suffix, category, phase));
    }
    put_ids(track);
    out_.append(", \"ts\": ");
    put_time(timestamp);
}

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

void ChromeSink::thread(const records::Track& track) {
    const bool staged = track.stage != records::Track::kNoStage && rules_ != nullptr;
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

void ChromeSink::instant(const records::Track& track, const records::TimelinePoint& point,
                         std::string_view unmatched) {
    open_event(point.name, unmatched.empty() ? "" : " (unmatched)", point.category, 'I', track,
               point.timestamp, rule_key(point.rule, unmatched.empty() ? 0 : 1));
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

void ChromeSink::slice(const records::SliceSpan& span) {
    const bool open = !span.end.has_value();
    open_event(rules_->slice_names[span.name], open ? " (open)" : "", span.begin.category, 'X', span.track,
               span.begin.timestamp, rule_key(span.begin.rule, kSliceKinds + 2 * span.name + (open ? 1 : 0)));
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

void ChromeSink::counter(const records::Track& track, const records::TimelinePoint& point,
                         std::string_view field, const records::Number& value) {
    // Viewers name the track "<name> <arg>": "<stage> <field>".
    const std::string_view stage =
        track.stage != records::Track::kNoStage ? std::string_view(rules_->stages[track.stage]) : point.name;
    // A rule's counters lie on its stage.
    open_event(stage, "", point.category, 'C', track, point.timestamp, rule_key(point.rule, 2));
    out_.append(", \"args\": {");
    put_string(field);
    out_.append(": ");
    char* p = out_.reserve(records::Number::kMaxText);
    out_.commit(static_cast<size_t>(value.write(p) - p));
    out_.append("}}");
}

void ChromeSink::journey_step(const records::Track& track, const records::TimelinePoint& point,
                              const records::JourneyPoint& step) {
    // A nanosecond long: flows bind only to slices, and viewers that draw
    // durations mis-pair slices of no length that start with a longer one.
    open_event(point.name, "", point.category, 'X', track, point.timestamp, rule_key(point.rule, 3));
    out_.append(", \"dur\": 0.001");
    const bool flow_in = step.step > 0;
    const bool flow_out = !step.last;
    if (flow_in || flow_out) {
        out_.append(", \"bind_id\": ");
        char* p = out_.reserve(output::kMaxNumberText);
        out_.commit(static_cast<size_t>(output::format_unsigned(p, step.id) - p));
        if (flow_in) out_.append(", \"flow_in\": true");
        if (flow_out) out_.append(", \"flow_out\": true");
    }
    out_.append(", \"args\": ");
    out_.append(point.json);
    out_.append("}");
    put_flow(track, point, step);
}

void ChromeSink::put_flow(const records::Track& track, const records::TimelinePoint& point,
                          const records::JourneyPoint& step) {
    // DevTools binds a flow event to the slice with the same ts, pid, tid and
    // cat, Perfetto UI to the enclosing slice ("bp": "e"): the step above.
    const bool flow_in = step.step > 0;
    const bool flow_out = !step.last;
    if (!flow_in && !flow_out) return;
    const char phase = !flow_in ? 's' : flow_out ? 't' : 'f';
    open_event(rules_->journeys[step.journey], "", point.category, phase, track, point.timestamp,
               rule_key(point.rule, phase == 's'   ? 5
                                    : phase == 't' ? 6
                                                   : 7));
    out_.append(", \"id\": ");
    char* p = out_.reserve(output::kMaxNumberText);
    out_.commit(static_cast<size_t>(output::format_unsigned(p, step.id) - p));
    out_.append(", \"bp\": \"e\"}");
}

void ChromeSink::undecoded(const records::Track& track, const records::TimelinePoint& point) {
    open_event(point.name, "", point.category, 'I', track, point.timestamp, rule_key(point.rule, 4));
    out_.append(", \"args\": ");
    if (undecodable_) {
        out_.append("{\"raw\": \"");
        output::write_hex(out_, undecodable_->raw);
        out_.append("\", \"error\": ");
        put_string(undecodable_->reason);
        out_.append("}");
    } else {
        out_.append(point.json);
    }
    out_.append("}");
}

}  // namespace qm::json::formats::chrome
