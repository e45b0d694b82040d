/*
 * Turns the occurrences of one trace into the figures of a TraceReport as they pass. decoded() and
 * undecoded() count an occurrence in its events row, then hand it to the timeline, which answers
 * through the listener methods with processes, slices, counters and journey steps. For a decoded
 * record with a rule, report_parts() then adds states, markers, rates and facts, using the
 * session-to-process map that process() fills. report_.events and rules_by_slot_ share one index,
 * so they must grow together. end() closes what is still running and must come before take(),
 * which moves the report out.
 */
#include "report/report_sink.h"

#include <algorithm>

namespace qm::json::report {

namespace {

// Bounds the memory of one journey; steps past it are not kept, but still add to the
// stage-to-stage times.
constexpr size_t kMaxJourneySteps = 64;

// A missing or non-numeric field fails the condition even when it asks for "not equal". With value
// 5 and equal false, a field of 5 gives false, a field of 6 true, and no field false.
bool holds(const FieldCondition& c, const RecordView& record) {
    const auto n = record.number(c.field);
    if (!n) return false;
    bool equal = false;
    switch (n->kind) {
        case Number::Kind::unsigned_integer:
            // The sign is tested first because the cast would turn -1 into the largest uint64_t
            // and let it match that value.
            equal = c.value >= 0 && n->u == static_cast<uint64_t>(c.value);
            break;
        case Number::Kind::signed_integer:
            equal = n->i == c.value;
            break;
        case Number::Kind::real:
            equal = n->d == static_cast<double>(c.value);
            break;
    }
    return c.equal == equal;
}

bool matches(const std::optional<FieldCondition>& when, const RecordView& record) {
    return !when || holds(*when, record);
}

// Integers beyond 2^53 are rounded to the nearest double, which the plotted series accept.
double as_double(const Number& n) {
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            return static_cast<double>(n.u);
        case Number::Kind::signed_integer:
            return static_cast<double>(n.i);
        case Number::Kind::real:
            break;
    }
    return n.d;
}

// A field's value as the summary shows it: numbers as written, byte strings
// as their text when printable.
std::optional<std::string> fact_text(const RecordView& record, std::string_view path) {
    if (const auto n = record.number(path)) return n->text();
    if (!record.valid()) return std::nullopt;
    simdjson::dom::element e = record.root();
    // Descends one key per round: "packet.session_id" looks up "packet", then "session_id", and
    // the empty rest ends the loop.
    while (!path.empty()) {
        const size_t dot = path.find('.');
        simdjson::dom::object object;
        if (e.get(object) != simdjson::SUCCESS) return std::nullopt;
        if (object[path.substr(0, dot)].get(e) != simdjson::SUCCESS) return std::nullopt;
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    std::string_view text;
    if (e.get(text) == simdjson::SUCCESS) return std::string(text);
    // A byte string is written as {"size": n, "data": [bytes]}.
    simdjson::dom::object string;
    // On success e itself becomes the data array. An object without "data" has no text, while a
    // value that is no object falls through and may still be a plain array.
    if (e.get(string) == simdjson::SUCCESS && string["data"].get(e) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::array bytes;
    if (e.get(bytes) != simdjson::SUCCESS) return std::nullopt;
    std::string out;
    for (simdjson::dom::element b : bytes) {
        uint64_t byte = 0;
        // One byte outside printable ASCII rejects the whole string, so no partial text is shown.
        if (b.get_uint64().get(byte) != simdjson::SUCCESS || byte < 0x20 || byte > 0x7e) return std::nullopt;
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

}  // namespace

// rules may be null; otherwise it must outlive the sink and its report, which keep pointers into
// it. Sizing journeys here lets journey_step() index them unchecked.
ReportSink::ReportSink(const TimelineRules* rules, std::string label, ReportLimits limits)
    : timeline_(rules, *this, TimelineLimits{.journeys = limits.journeys}) {
    report_.label = std::move(label);
    report_.rules = rules;
    report_.limits = limits;
    if (rules != nullptr) report_.journeys.resize(rules->journeys.size());
}

// Clamps at zero because the unsigned difference would wrap: with origin 1000, 1250 gives 250 and
// 990 gives 0. Without an origin the result is 0.
uint64_t ReportSink::since_start(uint64_t timestamp) const {
    const uint64_t origin = report_.origin.value_or(timestamp);
    return timestamp > origin ? timestamp - origin : 0;
}

// The returned row is what decoded() and undecoded() later read as the name's slot. Rows for
// unknown ids are added to the same list, so slots need not be consecutive.
size_t ReportSink::add_name(const EventName& name) {
    // The JSON form without its quotes keeps the name printable, as --stats does.
    report_.events.emplace_back().label = name.json.substr(1, name.json.size() - 2);
    rules_by_slot_.push_back(report_.rules != nullptr ? report_.rules->find(name.text) : nullptr);
    return report_.events.size() - 1;
}

// A row's first and last follow the order of arrival, while the report's are the smallest and
// largest timestamp. last_time_ is kept for end(), which closes the state strips there.
void ReportSink::count(size_t row, uint64_t timestamp, bool without_data) {
    EventCount& e = report_.events[row];
    if (e.count == 0) e.first = timestamp;
    e.last = timestamp;
    e.count += 1;
    if (without_data) e.without_data += 1;
    if (report_.occurrences == 0 || timestamp < report_.first) report_.first = timestamp;
    report_.last = std::max(report_.last, timestamp);
    report_.occurrences += 1;
    if (without_data) report_.without_data += 1;
    last_time_ = std::max(last_time_, since_start(timestamp));
}

// The record is rendered and parsed before report_parts() reads it through record_.view(). The
// timeline goes first so that a new session has its process by then.
void ReportSink::decoded(const Occurrence& occ, const RecordJson& record) {
    count(occ.name->slot, occ.timestamp, false);
    const std::string& json = record_.render(record);
    timeline_.decoded(occ.seq, occ.name->text, rules_by_slot_[occ.name->slot], occ.timestamp, json,
                      record_.parse());
    if (const EventRule* rule = rules_by_slot_[occ.name->slot]) report_parts(*rule, occ.timestamp);
}

void ReportSink::undecoded(const Occurrence& occ, std::string_view reason) {
    std::string label;
    size_t row = 0;
    if (occ.name != nullptr) {
        row = occ.name->slot;
        label = report_.events[row].label;
    } else {
        label = "unknown id " + std::to_string(occ.id);
        auto it = unknown_ids_.find(occ.id);
        if (it == unknown_ids_.end()) {
            // Ids past the limit share one row under the key UINT32_MAX. With a limit of 2, ids 7
            // and 8 get their own rows, and 9 and 10 both land in "(other unknown ids)".
            const bool own_row = unknown_ids_.size() < report_.limits.unknown_ids;
            const uint32_t key = own_row ? occ.id : UINT32_MAX;
            it = unknown_ids_.find(key);
            if (it == unknown_ids_.end()) {
                report_.events.emplace_back().label =
                    own_row ? "(" + label + ")" : std::string("(other unknown ids)");
                rules_by_slot_.push_back(nullptr);
                it = unknown_ids_.emplace(key, report_.events.size() - 1).first;
            }
        }
        row = it->second;
    }
    count(row, occ.timestamp, true);

    auto u = std::find_if(report_.undecodable.begin(), report_.undecodable.end(),
                          [&](const Undecodable& x) { return x.reason == reason; });
    if (u == report_.undecodable.end()) {
        report_.undecodable.emplace_back().reason = reason;
        // Adding an element may have invalidated the iterator, so it is taken anew.
        u = report_.undecodable.end() - 1;
    }
    u->count += 1;
    // A label already listed keeps its own count once the list is full; new labels then go to
    // other_events together.
    auto named = u->by_event.find(label);
    if (named != u->by_event.end()) {
        named->second += 1;
    } else if (u->by_event.size() < report_.limits.names_per_reason) {
        u->by_event.emplace(label, 1);
    } else {
        u->other_events += 1;
    }
    timeline_.undecoded(occ.seq, occ.name != nullptr ? occ.name->text : std::string_view(label),
                        occ.name != nullptr ? rules_by_slot_[occ.name->slot] : nullptr, occ.timestamp, "{}");
}

// Text is kept up to the limit, but the count goes on, so the report can tell how many messages
// there were.
void ReportSink::library_message(bool error, std::string_view text) {
    if (report_.messages.size() < report_.limits.messages)
        report_.messages.push_back({error, std::string(text)});
    report_.message_count += 1;
}

// Finds the process or adds it. The map holds an index rather than a pointer, which stays right as
// the list grows.
ProcessReport& ReportSink::process_report(uint32_t process) {
    auto [it, fresh] = process_index_.try_emplace(process, report_.processes.size());
    if (fresh) {
        ProcessReport& p = report_.processes.emplace_back();
        p.process = process;
    }
    return report_.processes[it->second];
}

void ReportSink::process(uint32_t process, std::optional<uint64_t> session) {
    ProcessReport& p = process_report(process);
    p.session = session;
    // Recorded before the plotting limit is applied, so that report_parts() still finds sessions
    // that are not plotted and gathers their facts.
    if (session) process_of_session_[*session] = process;
    // The device, then the first sessions; a process that stands for all
    // sessions past the timeline's limit is never plotted.
    const bool overflow = process != 0 && !session;
    // With plotted_sessions at 3, processes 1 to 3 are plotted and 4 is counted as left out.
    // Process 0 is exempt from the limit.
    if (overflow || (process != 0 && process > report_.limits.plotted_sessions)) {
        if (session) report_.sessions_not_plotted += 1;
        return;
    }
    p.plotted = true;
    const TimelineRules* rules = report_.rules;
    if (rules == nullptr) return;
    if (!rules->states.empty())
        p.states = std::make_unique<StateStrip>(rules->states.size(), report_.limits.columns);
    // Sized by the rules' lists so that report_parts() can index by rate and kind; an entry stays
    // empty until its first value.
    p.rates.resize(rules->rates.size());
    p.markers.resize(rules->marker_kinds.size());
}

// Takes minimum and maximum because times can arrive out of order: a slice brings its begin and
// its end in one call.
void ReportSink::seen(const Track& track, uint64_t timestamp) {
    ProcessReport& p = process_report(track.process);
    const uint64_t t = since_start(timestamp);
    p.occurrences += 1;
    p.first = std::min(p.first, t);
    p.last = std::max(p.last, t);
}

// A record that names no session belongs to process 0, the device.
void ReportSink::report_parts(const EventRule& rule, uint64_t timestamp) {
    const std::optional<uint64_t> session = record_.view().find_unsigned(rule.session_field);
    uint32_t process = 0;
    if (session) {
        const auto it = process_of_session_.find(*session);
        if (it == process_of_session_.end()) return;  // past the timeline's limit
        process = it->second;
    }
    ProcessReport& p = process_report(process);
    for (const std::string& field : rule.facts) {
        // The first value found for a field stays; a record without a usable value leaves the
        // place open for a later one.
        if (std::any_of(p.facts.begin(), p.facts.end(), [&](const auto& f) { return f.first == field; }))
            continue;
        if (auto value = fact_text(record_.view(), field)) p.facts.emplace_back(field, std::move(*value));
    }
    if (!p.plotted) return;
    const uint64_t t = since_start(timestamp);
    if (p.states) {
        const auto state = std::find_if(rule.states.begin(), rule.states.end(),
                                        [&](const StateRule& s) { return matches(s.when, record_.view()); });
        // When no rule matches, the session stays in the state it had.
        if (state != rule.states.end()) p.states->enter(t, state->state);
    }
    for (const MarkerRule& m : rule.markers) {
        if (!matches(m.when, record_.view())) continue;
        std::optional<MarkerSeries>& series = p.markers[m.kind];
        if (!series) series.emplace(MarkerSeries{TimeBuckets(report_.limits.columns), {}});
        series->marks.add(t, 1);
        series->by_event[rule.short_name] += 1;
    }
    for (const RateRule& r : rule.rates) {
        double value = 1;
        if (!r.field.empty()) {
            const auto n = record_.view().number(r.field);
            // A record without the field adds nothing, rather than a zero or a count of one.
            if (!n) continue;
            value = as_double(*n);
        }
        std::optional<TimeBuckets>& series = p.rates[r.rate];
        if (!series) series.emplace(report_.limits.rate_columns, report_.limits.rate_width);
        series->add(t, value);
    }
}

void ReportSink::instant(const Track& track, const TimelinePoint& point, std::string_view unmatched) {
    seen(track, point.timestamp);
    const EventRule* rule = point.rule;
    // Goes on only for a begin or end that the timeline reports as unmatched; the checks below
    // then count it if its slice is among the listed durations.
    if (unmatched.empty() || rule == nullptr || !rule->slice) return;
    const auto& listed = report_.rules->durations;
    if (std::find(listed.begin(), listed.end(), rule->slice->name) == listed.end()) return;
    report_.durations.try_emplace({rule->slice->name, track.stage}, report_.limits.columns)
        .first->second.unmatched += 1;
}

void ReportSink::slice(const SliceSpan& span) {
    seen(span.track, span.begin.timestamp);
    if (span.end) seen(span.track, span.end->timestamp);
    const auto& listed = report_.rules->durations;
    if (std::find(listed.begin(), listed.end(), span.name) == listed.end()) return;
    DurationReport& d =
        report_.durations.try_emplace({span.name, span.track.stage}, report_.limits.columns).first->second;
    // A slice without an end has no length to add, so it is counted as open and kept out of the
    // duration figures.
    if (!span.end) {
        d.open += 1;
        return;
    }
    // Timestamps that run backwards make no negative duration.
    const uint64_t duration =
        span.end_timestamp > span.begin.timestamp ? span.end_timestamp - span.begin.timestamp : 0;
    d.closed.add(duration);
    // Plotted at the time the slice began, not when it ended.
    d.over_time.add(since_start(span.begin.timestamp), static_cast<double>(duration));
}

void ReportSink::counter(const Track& track, const TimelinePoint& point, std::string_view field,
                         const Number& value) {
    ProcessReport& p = process_report(track.process);
    if (!p.plotted) return;
    // field is one of the rule's own strings: find that string for the key.
    const std::string* own = nullptr;
    // Compares addresses, not text, so field must view the rule's own string; a copy with equal
    // text would not be found.
    for (const std::string& c : point.rule->counters) {
        if (c.data() == field.data()) own = &c;
    }
    const CounterKey key{track.process, own, track.stage};
    auto it = counter_index_.find(key);
    if (it == counter_index_.end()) {
        const std::string track_name = report_.rules->stages[track.stage] + "." + std::string(field);
        // Two events may list the same field path at one stage. Their strings have different
        // addresses and so different keys, but the equal track name makes them share one series.
        auto same = std::find_if(p.counters.begin(), p.counters.end(),
                                 [&](const CounterSeries& c) { return c.track == track_name; });
        if (same == p.counters.end()) {
            p.counters.push_back({track_name, TimeBuckets(report_.limits.columns)});
            same = p.counters.end() - 1;
        }
        it = counter_index_.emplace(key, static_cast<size_t>(same - p.counters.begin())).first;
    }
    p.counters[it->second].samples.add(since_start(point.timestamp), as_double(value));
}

void ReportSink::journey_step(const Track& track, const TimelinePoint& point, const JourneyPoint& step) {
    seen(track, point.timestamp);
    JourneyReport& jr = report_.journeys[step.journey];
    const uint64_t t = since_start(point.timestamp);
    if (step.step == 0) {
        jr.journeys += 1;
        Journey j{step.journey, track.process, {{track.stage, std::string(point.name), t}}};
        // A journey that ends with its first step is counted in journeys but not measured, since
        // finish_journey() needs two steps.
        if (step.last) {
            finish_journey(step.id, j);
            return;
        }
        journeys_.emplace(step.id, std::move(j));
        // Over the limit, the journey with the lowest id is measured up to its last kept step and
        // dropped.
        if (journeys_.size() > report_.limits.journeys) {
            const auto oldest = journeys_.begin();
            finish_journey(oldest->first, oldest->second);
            journeys_.erase(oldest);
        }
        return;
    }
    const uint64_t since =
        point.timestamp > step.previous_timestamp ? point.timestamp - step.previous_timestamp : 0;
    // Needs just the previous step that the timeline passes along, so stage times are complete
    // even for journeys already dropped from journeys_.
    jr.stages[{step.previous_stage, track.stage}].add(since);
    const auto it = journeys_.find(step.id);
    if (it == journeys_.end()) return;
    if (it->second.steps.size() < kMaxJourneySteps)
        it->second.steps.push_back({track.stage, std::string(point.name), t});
    if (step.last) {
        finish_journey(it->first, it->second);
        journeys_.erase(it);
    }
}

// Moves the steps out of j when it ranks among the slowest, so callers discard j afterwards.
void ReportSink::finish_journey(uint64_t id, Journey& j) {
    if (j.steps.size() < 2) return;
    JourneyReport& jr = report_.journeys[j.journey];
    const uint64_t first = j.steps.front().time;
    const uint64_t last = j.steps.back().time;
    const uint64_t total = last > first ? last - first : 0;
    jr.measured += 1;
    jr.end_to_end[j.steps.front().stage].add(total);
    auto& slowest = jr.slowest;
    // slowest is sorted from longest to shortest. With a limit of 3 and totals 90, 70, 50, a new
    // 60 goes in before 50, which is then popped; a new 50 is turned away here.
    if (slowest.size() >= report_.limits.slowest && total <= slowest.back().total) return;
    const auto at =
        std::find_if(slowest.begin(), slowest.end(), [&](const SlowJourney& s) { return total > s.total; });
    slowest.insert(at, SlowJourney{id, j.process, total, std::move(j.steps)});
    if (slowest.size() > report_.limits.slowest) slowest.pop_back();
}

void ReportSink::undecoded(const Track& track, const TimelinePoint& point) { seen(track, point.timestamp); }

void ReportSink::end() {
    // Comes first because the timeline may still report through the listener, and those results
    // must be in before strips and journeys are closed.
    timeline_.finish();
    for (ProcessReport& p : report_.processes) {
        // Strips run to the latest time in the whole trace, not to the session's own last
        // occurrence.
        if (p.states) p.states->finish(last_time_);
    }
    // Journeys without an end step are measured up to the last step seen.
    for (auto& [id, j] : journeys_) finish_journey(id, j);
    journeys_.clear();
}

// Leaves the sink without its report, so it is called once, after end().
TraceReport ReportSink::take(std::string fault) {
    report_.fault = std::move(fault);
    return std::move(report_);
}

}  // namespace qm::json::report
