/*
 * Collects a trace's occurrences into one TraceReport. Each occurrence is first counted in its
 * event's row, then handed to the timeline, which is given this sink as its listener and reports
 * back processes, slices, counters and journey steps. States, markers, rates and facts are taken
 * from the record afterwards, in report_parts, which relies on the track the timeline has just
 * used. Figures go to the whole trace and, for plotted processes, to the process as well. end
 * closes what is still open and must run before take moves the report out.
 */
#include "qm-json/formats/html/report_sink.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/terminal_text.h"
#include "qm-json/formats/field_units.h"
#include "qm-json/output/json_text.h"

namespace qm::json::formats::html {

namespace {

// Bounds the steps kept for one journey. The latency between two steps is counted before this
// limit is looked at, so later steps still add to their stage pair.
constexpr size_t kMaxJourneySteps = 64;

bool holds(const records::FieldCondition& c, const records::RecordView& record) {
    const auto n = record.number(c.field);
    // A record without the field, or with one that is no number, fails the condition even when it
    // asks for a different value.
    if (!n) return false;
    bool equal = false;
    switch (n->kind) {
        case records::Number::Kind::unsigned_integer:
            // The sign is checked before the cast: -1 cast to uint64_t would be 2^64 - 1 and could
            // equal a real field value.
            equal = c.value >= 0 && n->u == static_cast<uint64_t>(c.value);
            break;
        case records::Number::Kind::signed_integer:
            equal = n->i == c.value;
            break;
        case records::Number::Kind::real:
            equal = n->d == static_cast<double>(c.value);
            break;
    }
    // c.equal says which outcome is wanted. With value 3 and equal false, a field of 5 gives false
    // == false, so the condition holds.
    return c.equal == equal;
}

bool matches(const std::optional<records::FieldCondition>& when, const records::RecordView& record) {
    return !when || holds(*when, record);
}

// A byte string as text: as it stands when it is UTF-8, else with each byte
// that is not as U+FFFD, as the JSON Lines write a name.
std::string text_of_bytes(const std::string& bytes) {
    if (output::is_utf8_text(bytes)) return bytes;
    std::string quoted;
    output::append_json_string(quoted, bytes);
    return nlohmann::json::parse(quoted).get<std::string>();
}

// A field's value as the summary shows it: numbers as written, byte strings
// as their text.
std::optional<std::string> fact_text(const records::RecordView& record, std::string_view path) {
    // No value comes back for a missing field or for a kind that is neither number, text nor
    // bytes. report_parts then leaves the fact open, and a later record may still supply it.
    std::optional<size_t> at = record.find(path);
    if (!at) return std::nullopt;
    if (const auto n = record.number_at(*at)) return n->text();
    if (record.value(*at).kind == records::FieldKind::text) return std::string(record.bytes(*at));
    // A byte string is written as {"size": n, "data": [bytes]}.
    if (record.value(*at).kind == records::FieldKind::object) {
        at = record.member_of(*at, "data");
        if (!at) return std::nullopt;
    }
    if (record.value(*at).kind != records::FieldKind::bytes) return std::nullopt;
    return text_of_bytes(std::string(record.bytes(*at)));
}

}  // namespace

ReportSink::ReportSink(const records::TimelineRules* rules, std::string label, ReportLimits limits)
    : timeline_(rules, *this, records::TimelineLimits{.journeys = limits.journeys}) {
    // Past the limit the oldest is measured and forgotten: never more at once
    // (up to a bound, should the limit be far above any trace's).
    journeys_.reserve(std::min<size_t>(limits.journeys, size_t{1} << 17) + 1);
    report_.label = tools::terminal_safe(label);
    report_.rules = rules;
    report_.limits = limits;
    // Without rules the journeys and the tally stay empty; the code that indexes them is reached
    // through a rule.
    if (rules != nullptr) {
        report_.journeys.resize(rules->journeys.size());
        report_.tally =
            PlaybackTally(rules->rates.size(), rules->marker_kinds.size(), rules->journeys.size());
    }
}

uint64_t ReportSink::since_start(uint64_t timestamp) const {
    const uint64_t origin = report_.origin.value_or(timestamp);
    // A timestamp before the origin lands on 0 instead of wrapping round to a huge unsigned time.
    return timestamp > origin ? timestamp - origin : 0;
}

size_t ReportSink::add_name(const records::EventName& name) {
    // Printable as standard error shows it: the page draws the text as it
    // stands, so control bytes and bytes that are not UTF-8 read as \xHH.
    report_.events.emplace_back().label = tools::terminal_safe(name.text);
    // events and rules_by_slot_ grow together, one entry each, so that a slot indexes both.
    // undecoded keeps this up by adding a null rule for each row it creates.
    rules_by_slot_.push_back(report_.rules != nullptr ? report_.rules->find(name.text) : nullptr);
    return report_.events.size() - 1;
}

void ReportSink::count(size_t row, uint64_t timestamp, bool without_data) {
    EventCount& e = report_.events[row];
    // A row's first and last follow the order of arrival, while the trace's are the smallest and
    // largest timestamps. With arrivals at 50, 40 and 60, the row says 50 to 60 and the trace 40
    // to 60.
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

void ReportSink::decoded(const engine::Occurrence& occ, const records::RecordJson& record) {
    count(occ.name->slot, occ.timestamp, false);
    const records::EventRule* rule = rules_by_slot_[occ.name->slot];
    // Without a rule nothing below needs the record's fields, so they are not asked for. The view
    // stays in record_, where report_parts and journey_step read it again for the same occurrence.
    const records::RecordView& view = record_.read(record, /*fields=*/rule != nullptr, /*text=*/false);
    timeline_.decoded(occ.seq, occ.name->text, rule, occ.timestamp, {}, view);
    if (rule != nullptr) report_parts(*rule, occ.timestamp);
}

void ReportSink::undecoded(const engine::Occurrence& occ, std::string_view reason) {
    std::string label;
    size_t row = 0;
    if (occ.name != nullptr) {
        row = occ.name->slot;
        label = report_.events[row].label;
    } else {
        label = "unknown id " + std::to_string(occ.id);
        auto it = unknown_ids_.find(occ.id);
        if (it == unknown_ids_.end()) {
            // With a limit of 2, ids 7 and 8 get rows of their own; 9 and every new id after it
            // share the row kept under UINT32_MAX. An id that already has a row is found above and
            // keeps it.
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
        u = report_.undecodable.end() - 1;
    }
    u->count += 1;
    // The label still names the single id, even when its row is the shared one. Once a reason
    // lists its limit of names, new names go to other_events, while listed names go on counting.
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

void ReportSink::library_message(bool error, std::string_view text) {
    if (report_.messages.size() < report_.limits.messages)
        report_.messages.push_back({error, tools::terminal_safe(text)});
    // Messages past the limit are counted though their text is dropped, so message_count may
    // exceed the number shown.
    report_.message_count += 1;
}

ProcessReport& ReportSink::process_report(uint32_t process) {
    // Occurrences come in runs of one session: the last one asked first.
    if (last_process_ != 0 && report_.processes[last_process_ - 1].process == process)
        return report_.processes[last_process_ - 1];
    // Indexes are stored plus one: the 0 that operator[] gives a new key then means that the
    // process has no report yet. last_process_ follows the same rule, with 0 for none asked so
    // far.
    size_t& index = process_index_[process];
    if (index == 0) {
        ProcessReport& p = report_.processes.emplace_back();
        p.process = process;
        index = report_.processes.size();
    }
    last_process_ = index;
    return report_.processes[index - 1];
}

void ReportSink::process(uint32_t process, std::optional<uint64_t> session) {
    ProcessReport& p = process_report(process);
    p.session = session;
    // The device, then the first sessions; a process that stands for all
    // sessions past the timeline's limit is never plotted.
    const bool overflow = process != 0 && !session;
    // Process 0 is plotted whatever the limit. With a limit of 4, processes 1 to 4 are plotted
    // too, and 5 raises sessions_not_plotted if it has a session.
    if (overflow || (process != 0 && process > report_.limits.plotted_sessions)) {
        if (session) report_.sessions_not_plotted += 1;
        return;
    }
    p.plotted = true;
    const records::TimelineRules* rules = report_.rules;
    if (rules == nullptr) return;
    if (!rules->states.empty())
        p.states = std::make_unique<StateStrip>(rules->states.size(), report_.limits.columns);
    p.rates.resize(rules->rates.size());
    p.markers.resize(rules->marker_kinds.size());
    // Replacing the tally drops its counters, and HeldCounter::own points at those entries. This
    // must therefore happen before the first counter value of the process arrives.
    p.tally = PlaybackTally(rules->rates.size(), rules->marker_kinds.size(), rules->journeys.size());
}

void ReportSink::seen(const records::Track& track, uint64_t timestamp) {
    ProcessReport& p = process_report(track.process);
    const uint64_t t = since_start(timestamp);
    p.occurrences += 1;
    // Taken as minimum and maximum because timestamps may arrive out of order.
    p.first = std::min(p.first, t);
    p.last = std::max(p.last, t);
}

void ReportSink::report_parts(const records::EventRule& rule, uint64_t timestamp) {
    // The timeline has just placed the occurrence: its track holds the
    // session's process (0 without a session), found without a second look
    // into the record. A session past the timeline's limit shares a process
    // without a session of its own, and counts in the trace's figures only.
    const uint32_t process = timeline_.last_track().process;
    ProcessReport* p = &process_report(process);
    // Process 0 has no session either but is the device, so it keeps its report; any other process
    // without a session is the shared one.
    if (process != 0 && !p->session) p = nullptr;
    if (p != nullptr) {
        for (const std::string& field : rule.facts) {
            // The first value found for a field stands. Facts already known are skipped before the
            // record is searched again.
            if (std::any_of(p->facts.begin(), p->facts.end(),
                            [&](const auto& f) { return f.first == field; }))
                continue;
            if (auto value = fact_text(record_.view(), field))
                p->facts.emplace_back(field, std::move(*value));
        }
    }
    const bool plotted = p != nullptr && p->plotted;
    const uint64_t t = since_start(timestamp);
    if (plotted && p->states) {
        const auto state =
            std::find_if(rule.states.begin(), rule.states.end(),
                         [&](const records::StateRule& s) { return matches(s.when, record_.view()); });
        // The first state rule that matches wins, so their order in the rule matters. Markers and
        // rates below differ: each one that matches counts.
        if (state != rule.states.end()) p->states->enter(t, state->state);
    }
    for (const records::MarkerRule& m : rule.markers) {
        if (!matches(m.when, record_.view())) continue;
        // The trace's tally comes before the plotted test, so sessions that are not drawn still
        // count in the totals.
        report_.tally.markers[m.kind] += 1;
        if (!plotted) continue;
        p->tally.markers[m.kind] += 1;
        std::optional<MarkerSeries>& series = p->markers[m.kind];
        if (!series) series.emplace(MarkerSeries{TimeBuckets(report_.limits.columns), {}});
        series->marks.add(t, 1);
        series->by_event[rule.short_name] += 1;
    }
    for (const records::RateRule& r : rule.rates) {
        std::optional<records::Number> n;
        // A rate without a field counts occurrences, one each. With a field it sums that field,
        // and a record lacking the number adds nothing, not even an occurrence.
        if (!r.field.empty()) {
            n = record_.view().number(r.field);
            if (!n) continue;
        }
        const auto tally = [&](RateTotal& total) { n ? total.add(*n) : total.add_one(); };
        tally(report_.tally.rates[r.rate]);
        if (!plotted) continue;
        tally(p->tally.rates[r.rate]);
        std::optional<RateColumns>& series = p->rates[r.rate];
        if (!series) series.emplace(report_.limits.rate_columns, report_.limits.rate_width);
        series->add(t, n ? n->as_double() : 1);
    }
}

void ReportSink::instant(const records::Track& track, const records::TimelinePoint& point,
                         std::string_view unmatched) {
    seen(track, point.timestamp);
    const records::EventRule* rule = point.rule;
    // A duration is recorded here solely for an end that found no begin; any other instant counts
    // as seen and no more.
    if (unmatched.empty() || rule == nullptr || !rule->slice) return;
    const auto& listed = report_.rules->durations;
    if (std::find(listed.begin(), listed.end(), rule->slice->name) == listed.end()) return;
    report_.durations.try_emplace({rule->slice->name, track.stage}, report_.limits.columns)
        .first->second.unmatched += 1;
}

void ReportSink::slice(const records::SliceSpan& span) {
    seen(span.track, span.begin.timestamp);
    // A closed slice stands for two occurrences, begin and end, so the process counts both.
    if (span.end) seen(span.track, span.end->timestamp);
    const auto& listed = report_.rules->durations;
    if (std::find(listed.begin(), listed.end(), span.name) == listed.end()) return;
    DurationReport& d =
        report_.durations.try_emplace({span.name, span.track.stage}, report_.limits.columns).first->second;
    // A slice without an end is counted as open and kept out of the distribution, since its length
    // is unknown.
    if (!span.end) {
        d.open += 1;
        return;
    }
    // Timestamps that run backwards make no negative duration.
    const uint64_t duration =
        span.end_timestamp > span.begin.timestamp ? span.end_timestamp - span.begin.timestamp : 0;
    d.closed.add(duration);
    d.over_time.add(since_start(span.begin.timestamp), static_cast<double>(duration));
}

void ReportSink::counter(const records::Track& track, const records::TimelinePoint& point,
                         std::string_view field, const records::Number& value) {
    ProcessReport& p = process_report(track.process);
    // field is one of the rule's own strings: find that string for the key.
    const std::string* own = nullptr;
    for (const std::string& c : point.rule->counters) {
        // Compares addresses, not text, so field must view the rule's own string. A copy with
        // equal text would leave own null.
        if (c.data() == field.data()) own = &c;
    }
    if (track.index >= track_counters_.size()) track_counters_.resize(static_cast<size_t>(track.index) + 1);
    std::vector<TrackCounter>& counters = track_counters_[track.index];
    auto known =
        std::find_if(counters.begin(), counters.end(), [&](const TrackCounter& c) { return c.field == own; });
    if (known == counters.end()) {
        const std::string track_name = report_.rules->stages[track.stage] + "." + std::string(field);
        // Two rules that list the same field have different strings and so different entries in
        // counters. The name built here brings them together: for one process and stage, both
        // reach the same HeldCounter and the same series.
        auto [h, fresh] = held_by_track_.try_emplace({track.process, track_name});
        if (fresh) {
            h->second.process = track.process;
            // The trace's entry is shared by all processes with this track name, while own belongs
            // to one process and exists only when that process is plotted.
            h->second.trace = &report_.tally.counters[track_name];
            if (p.plotted) h->second.own = &p.tally.counters[track_name];
        }
        size_t series = SIZE_MAX;
        if (p.plotted) {
            auto same = std::find_if(p.counters.begin(), p.counters.end(),
                                     [&](const CounterSeries& c) { return c.track == track_name; });
            if (same == p.counters.end()) {
                p.counters.push_back({track_name, unit_of(field), TimeBuckets(report_.limits.columns)});
                same = p.counters.end() - 1;
            }
            // Kept as a position, which stays right when more series are appended.
            series = static_cast<size_t>(same - p.counters.begin());
        }
        counters.push_back({own, &h->second, series});
        known = counters.end() - 1;
    }
    const uint64_t t = since_start(point.timestamp);
    hold_counter(*known->held, t, value);
    if (p.plotted) p.counters[known->series].samples.add(t, value.as_double());
}

void ReportSink::held_until(HeldCounter& held, uint64_t time) {
    // Returns without adding when no value is in force yet, or when time has not moved past since;
    // the latter keeps the subtraction from wrapping.
    if (!held.started || time <= held.since) return;
    for (CounterValues* v : {held.trace, held.own}) {
        if (v == nullptr) continue;
        v->observed_ns += time - held.since;
        if (held.zero) v->zero_ns += time - held.since;
    }
}

void ReportSink::hold_counter(HeldCounter& held, uint64_t time, const records::Number& value) {
    // The stretch up to now belongs to the previous value, so it is added before zero changes.
    // With 0 at time 100 and 3 at time 250, this call adds 150 ns to both observed_ns and zero_ns.
    held_until(held, time);
    held.started = true;
    // A sample that arrives with an earlier time does not move since back, or the same stretch
    // would be counted twice.
    held.since = std::max(held.since, time);
    held.zero = value.as_double() == 0;
    held.trace->add(value);
    if (held.own != nullptr) held.own->add(value);
}

void ReportSink::journey_step(const records::Track& track, const records::TimelinePoint& point,
                              const records::JourneyPoint& step) {
    seen(track, point.timestamp);
    JourneyReport& jr = report_.journeys[step.journey];
    const uint64_t t = since_start(point.timestamp);
    // Journey steps come from rules: the name is the rule's own string.
    const JourneysInFlight::Step this_step{point.name, track.stage, t};
    if (step.step == 0) {
        jr.journeys += 1;
        // A journey whose first step is also its last never enters journeys_. It adds to
        // jr.journeys but not to measured, as finish_journey wants two steps.
        JourneysInFlight::Journey single;
        JourneysInFlight::Journey& j =
            step.last ? single : journeys_.add(step.id, step.journey, track.process);
        j.id = step.id;
        j.journey = step.journey;
        j.process = track.process;
        j.key_paths = &point.rule->journey->key;
        for (size_t k = 0; k < j.key.size() && k < j.key_paths->size(); ++k) {
            // The key is read from the first step's record, the one in record_ at this moment;
            // later steps do not touch it.
            j.key[k] = JourneysInFlight::KeyValue::of(record_.view().number((*j.key_paths)[k]));
        }
        j.add(this_step);
        if (step.last) {
            finish_journey(j);
            return;
        }
        // The new journey is already in, hence the extra place reserved in the constructor. The
        // oldest is finished before it is removed, because finish_journey reads its steps.
        if (journeys_.size() > report_.limits.journeys) {
            JourneysInFlight::Journey& oldest = *journeys_.oldest();
            finish_journey(oldest);
            journeys_.remove(oldest);
        }
        return;
    }
    // Uses raw timestamps and makes a step that runs backwards 0: 90 after 100 gives no wrapped
    // difference.
    const uint64_t since =
        point.timestamp > step.previous_timestamp ? point.timestamp - step.previous_timestamp : 0;
    // The times stay where the map put them: found once per pair.
    const uint64_t pair_key = (uint64_t{step.journey} << 42) ^ (uint64_t{step.previous_stage + 1} << 21) ^
                              (uint64_t{track.stage + 1});
    StagePair& pair = stage_pairs_[pair_key];
    // Stages beyond the key's bits may share a slot: only its first pair is kept.
    const bool ours = pair.times == nullptr || (pair.journey == step.journey &&
                                                pair.from == step.previous_stage && pair.to == track.stage);
    // A slot held by another pair is left alone, and the times are then looked up in jr.stages on
    // every step. That is slower but gives the same figures.
    StepTimes* kept = ours ? pair.times : nullptr;
    if (kept == nullptr) {
        kept =
            &jr.stages.try_emplace({step.previous_stage, track.stage}, report_.limits.columns).first->second;
        if (ours) pair = {step.journey, step.previous_stage, track.stage, kept};
    }
    StepTimes& times = *kept;
    times.latency.add(since);
    times.over_time.add(t, static_cast<double>(since));
    times.step_sum += step.step;
    JourneysInFlight::Journey* j = journeys_.find(step.id);
    // The journey may have been dropped past the limit. Its step latency has been counted above,
    // but its start stage is gone, so the pipeline is left as it was.
    if (j == nullptr) return;
    times.pipeline = std::min<size_t>(times.pipeline, j->step(0).stage);
    if (j->steps < kMaxJourneySteps) j->add(this_step);
    if (step.last) {
        finish_journey(*j);
        journeys_.remove(*j);
    }
}

void ReportSink::finish_journey(const JourneysInFlight::Journey& j) {
    if (j.steps < 2) return;
    JourneyReport& jr = report_.journeys[j.journey];
    const uint64_t first = j.step(0).time;
    const uint64_t last = j.step(j.steps - 1).time;
    const uint64_t total = last > first ? last - first : 0;
    jr.measured += 1;
    // Filed by the stage the journey started at, so journeys of one kind with different starts get
    // separate distributions.
    jr.end_to_end[j.step(0).stage].add(total);
    report_.tally.end_to_end[j.journey].add(total);
    if (ProcessReport& p = process_report(j.process); p.plotted) p.tally.end_to_end[j.journey].add(total);
    auto& slowest = jr.slowest;
    // slowest is sorted by falling total. When it is full, a journey no slower than its last entry
    // is dropped before any text is built.
    if (slowest.size() >= report_.limits.slowest && total <= slowest.back().total) return;
    // Equal totals go behind those already there. With a limit of 3 and totals 90, 70, 50, another
    // 70 goes before the 50, which is then popped.
    const auto at =
        std::find_if(slowest.begin(), slowest.end(), [&](const SlowJourney& s) { return total > s.total; });
    // Named as the record names the key's fields, without the record they sit in.
    std::vector<std::pair<std::string, std::string>> key;
    for (size_t k = 0; j.key_paths != nullptr && k < j.key_paths->size() && k < j.key.size(); ++k) {
        const std::string& path = (*j.key_paths)[k];
        // A path such as a.b.id is shown as id. A key field the first record lacked keeps its name
        // with an empty value.
        const size_t dot = path.rfind('.');
        key.emplace_back(dot == std::string::npos ? path : path.substr(dot + 1),
                         j.key[k].known ? j.key[k].number()->text() : "");
    }
    std::vector<JourneyStepTime> steps;
    for (uint32_t i = 0; i < j.steps; ++i) {
        const JourneysInFlight::Step& s = j.step(i);
        steps.push_back({s.stage, std::string(s.event()), s.time});
    }
    slowest.insert(at, SlowJourney{j.id, std::move(key), j.process, total, std::move(steps)});
    if (slowest.size() > report_.limits.slowest) slowest.pop_back();
}

void ReportSink::undecoded(const records::Track& track, const records::TimelinePoint& point) {
    // The row, the reason and the trace's totals were counted by the other undecoded; what remains
    // is the process's share.
    seen(track, point.timestamp);
}

void ReportSink::end() {
    // The timeline finishes first, so that anything it still reports to this sink is in before the
    // figures close. end is for one call: held_until does not move since, and a second run would
    // add each counter's last stretch again.
    timeline_.finish();
    for (ProcessReport& p : report_.processes) {
        // States run to the end of the whole trace, unlike the counters below, which stop at their
        // own process's last occurrence.
        if (p.states) p.states->finish(last_time_);
    }
    // A counter's last value holds until its session's last occurrence.
    for (auto& [key, held] : held_by_track_) held_until(held, process_report(held.process).last);
    // Journeys without an end step are measured up to the last step seen.
    journeys_.each([this](const JourneysInFlight::Journey& j) { finish_journey(j); });
    journeys_ = JourneysInFlight();
}

TraceReport ReportSink::take(std::string fault) {
    report_.fault = tools::terminal_safe(fault);
    // Moves the report out, so the sink must take no further occurrences afterwards.
    return std::move(report_);
}

}  // namespace qm::json::formats::html
