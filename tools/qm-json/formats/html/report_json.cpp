/*
 * Turns finished trace reports into one JSON text. report_json builds the document and calls
 * trace_of per trace, which calls process_of for each process and, when the trace has rules,
 * journeys_of and durations_of. Those share a few small converters for series, rates and
 * distributions, so equal kinds of figures have equal members throughout. Reports hold indexes
 * into the rules' name lists, and the names are filled in here. Nothing in the reports is changed.
 */
#include "qm-json/formats/html/report_json.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "qm-json/formats/html/health_figures.h"

namespace qm::json::formats::html {

namespace {

// Members in the order written, as the health figures' table has them.
using json = nlohmann::ordered_json;

// Microseconds, whole: finer than any pixel of the time axis.
int64_t us(uint64_t ns) { return static_cast<int64_t>((ns + 500) / 1000); }

// A value as short as it reads back exactly enough for a plot.
json value_of(double v) {
    // A whole value is written as an integer, 3 rather than 3.0. The 9e15 bound stays below 2^53
    // (about 9.007e15), up to which a double holds every integer exactly, and also keeps the cast
    // in range. Other values pass through text: 0.1234567 becomes 0.123457.
    if (std::nearbyint(v) == v && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
    return std::stod(std::to_string(v));  // six decimals
}

// An index past the end of the list gives an empty name instead of a read out of bounds.
std::string name_of(const std::vector<std::string>& names, size_t index) {
    return index < names.size() ? names[index] : std::string();
}

// The times and values are parallel arrays: t[i] belongs to v[i]. The width is given in fractional
// microseconds, so a column of 1500 ns reads 1.5.
json series_of(const TimeBuckets& b) {
    json t = json::array(), v = json::array();
    for (const Sample& s : b.shape()) {
        t.push_back(us(s.time));
        v.push_back(value_of(s.value));
    }
    return {{"samples", b.samples()},
            {"reduced", b.reduced()},
            {"column_us", static_cast<double>(b.width()) / 1e3},
            {"t", std::move(t)},
            {"v", std::move(v)}};
}

// Every column's sum from the first to the last, empty ones as zero: the
// page adds them into windows and divides by the time each covers.
json rate_of(const RateColumns& b) {
    json sums = json::array();
    double total = 0;
    for (size_t i = b.first_index(); i <= b.last_index(); ++i) {
        total += b.sum(i);
        sums.push_back(value_of(b.sum(i)));
    }
    // The sums carry no times of their own: entry k starts at from_us + k * column_us. With
    // columns of 1,000,000 ns and a first index of 3, from_us is 3000 and entry 2 starts at 5000.
    // The total is added up from the unrounded sums.
    return {{"occurrences", b.occurrences()},
            {"total", value_of(total)},
            {"column_us", static_cast<double>(b.width()) / 1e3},
            {"from_us", static_cast<double>(b.first_index() * b.width()) / 1e3},
            {"sums", std::move(sums)}};
}

// Bins are written as arrays of lower bound, upper bound and count. The mean is rounded to a whole
// number, the other figures are written as the histogram gives them.
json distribution_of(const LogHistogram& h) {
    json bins = json::array();
    for (const LogHistogram::Bin& b : h.bins()) bins.push_back({b.lower, b.upper, b.count});
    return {{"count", h.count()},
            {"min", h.count() ? h.min() : 0},
            {"p50", h.quantile(0.5)},
            {"p90", h.quantile(0.9)},
            {"p99", h.quantile(0.99)},
            {"max", h.max()},
            {"mean", value_of(std::round(h.mean()))},
            {"bins", std::move(bins)}};
}

json process_of(const ProcessReport& p, const records::TimelineRules* rules) {
    json facts = json::object();
    for (const auto& [field, value] : p.facts) facts[field] = value;
    json out = {{"process", p.process},         {"session", p.session ? json(*p.session) : json()},
                {"occurrences", p.occurrences}, {"first_us", p.occurrences ? us(p.first) : 0},
                {"last_us", us(p.last)},        {"facts", std::move(facts)},
                {"plotted", p.plotted}};
    // A process that is not plotted ends here with its facts and counts; it has no states,
    // counters, rates or markers members at all, so a reader must check plotted first.
    if (!p.plotted) return out;
    if (p.states) {
        // Times as fractions of a microsecond: a state may hold for less.
        const auto at = [](uint64_t ns) { return value_of(static_cast<double>(ns) / 1e3); };
        json segments = json::array();
        for (const StateStrip::Segment& s : p.states->segments()) {
            // A segment is [from, to, state], with a fourth element only when it has a mixed part.
            // A reader tells the two forms apart by length.
            json segment = {at(s.from), at(s.to), s.state};
            if (!s.mixed.empty()) segment.push_back(s.mixed);
            segments.push_back(std::move(segment));
        }
        out["states"] = {{"changes", p.states->changes()},
                         {"reduced", p.states->reduced()},
                         {"held_ns", p.states->held()},
                         {"entered", p.states->entered()},
                         {"segments", std::move(segments)}};
    }
    json counters = json::array();
    for (const CounterSeries& c : p.counters) {
        json s = series_of(c.samples);
        s["track"] = c.track;
        s["unit"] = c.unit;
        // The series and the tally's entry are found by the same track name, under which
        // ReportSink::counter creates both.
        if (const auto v = p.tally.counters.find(c.track); v != p.tally.counters.end()) {
            s["min"] = value_of(v->second.min());
            s["max"] = value_of(v->second.max());
        }
        counters.push_back(std::move(s));
    }
    out["counters"] = std::move(counters);
    json rates = json::array();
    // The sink sizes rates and markers from the rules, so without rules both loops run zero times
    // and the null rules pointer is not followed. A slot without a value is a rate or marker kind
    // this process did not have, and is left out.
    for (size_t i = 0; i < p.rates.size(); ++i) {
        if (!p.rates[i]) continue;
        json r = rate_of(*p.rates[i]);
        r["rate"] = name_of(rules->rates, i);
        rates.push_back(std::move(r));
    }
    out["rates"] = std::move(rates);
    json markers = json::array();
    for (size_t i = 0; i < p.markers.size(); ++i) {
        if (!p.markers[i]) continue;
        const TimeBuckets& b = p.markers[i]->marks;
        json t = json::array(), n = json::array();
        for (size_t c = b.first_index(); c <= b.last_index(); ++c) {
            // Empty columns are skipped, so each remaining one needs its own time: that of its
            // first marker, not the column's start.
            if (b.column(c).count == 0) continue;
            t.push_back(us(b.column(c).first.time));
            n.push_back(b.column(c).count);
        }
        markers.push_back({{"kind", name_of(rules->marker_kinds, i)},
                           {"count", b.samples()},
                           {"events", p.markers[i]->by_event},
                           {"column_us", static_cast<double>(b.width()) / 1e3},
                           {"t", std::move(t)},
                           {"n", std::move(n)}});
    }
    out["markers"] = std::move(markers);
    return out;
}

json journeys_of(const TraceReport& r) {
    json out = json::array();
    const records::TimelineRules* rules = r.rules;
    // The caller must have checked that the report has rules, since they are followed here without
    // a test. r.journeys runs parallel to rules->journeys, which is why k indexes both.
    for (size_t k = 0; k < r.journeys.size(); ++k) {
        const JourneyReport& j = r.journeys[k];
        json stages = json::array();
        // In the order journeys pass them: pipeline by pipeline (by the
        // stage journeys start at), then by the mean number of the step
        // (the description lists each pipeline's stages in its own order,
        // not in that of a journey's path between them).
        std::vector<std::pair<size_t, size_t>> keys;
        for (const auto& [key, times] : j.stages) keys.push_back(key);
        const auto order = [&](const std::pair<size_t, size_t>& key) {
            const StepTimes& t = j.stages.at(key);
            // The number of latencies is the number of times the pair was passed: passed once as
            // step 1 and once as step 3, it has a step_sum of 4 over a count of 2 and sorts at
            // 2.0. The max keeps an empty histogram from dividing by zero.
            const double mean = static_cast<double>(t.step_sum) /
                                static_cast<double>(std::max<uint64_t>(1, t.latency.count()));
            return std::make_pair(t.pipeline, mean);
        };
        std::stable_sort(keys.begin(), keys.end(),
                         [&](const auto& a, const auto& b) { return order(a) < order(b); });
        for (const auto& key : keys) {
            const StepTimes& times = j.stages.at(key);
            json d = distribution_of(times.latency);
            d["from"] = name_of(rules->stages, key.first);
            d["to"] = name_of(rules->stages, key.second);
            d["over_time"] = series_of(times.over_time);
            stages.push_back(std::move(d));
        }
        json ends = json::array();
        for (const auto& [first, h] : j.end_to_end) {
            json d = distribution_of(h);
            d["from"] = name_of(rules->stages, first);
            ends.push_back(std::move(d));
        }
        json slowest = json::array();
        for (const SlowJourney& s : j.slowest) {
            json steps = json::array();
            for (const JourneyStepTime& st : s.steps) {
                // The last element is the time in nanoseconds since the journey's first step. It
                // is taken from the unrounded times, so gaps shorter than a microsecond survive.
                steps.push_back({name_of(rules->stages, st.stage), st.event, us(st.time),
                                 st.time - s.steps.front().time});
            }
            slowest.push_back({{"id", s.id},
                               {"key", s.key},
                               {"process", s.process},
                               {"total_ns", s.total},
                               {"start_us", us(s.steps.front().time)},
                               {"end_us", us(s.steps.back().time)},
                               {"steps", std::move(steps)}});
        }
        out.push_back({{"journey", rules->journeys[k]},
                       {"journeys", j.journeys},
                       {"measured", j.measured},
                       {"stages", std::move(stages)},
                       {"end_to_end", std::move(ends)},
                       {"slowest", std::move(slowest)}});
    }
    return out;
}

json durations_of(const TraceReport& r) {
    json out = json::array();
    // The key is a slice name's index and a stage's index. Slices still open and ends without a
    // begin are counted beside the distribution, which holds closed slices alone.
    for (const auto& [key, d] : r.durations) {
        json item = distribution_of(d.closed);
        item["slice"] = name_of(r.rules->slice_names, key.first);
        item["stage"] = name_of(r.rules->stages, key.second);
        item["open"] = d.open;
        item["unmatched"] = d.unmatched;
        item["over_time"] = series_of(d.over_time);
        out.push_back(std::move(item));
    }
    return out;
}

json trace_of(const TraceReport& r) {
    // Rows by falling count, as --stats orders them.
    std::vector<const EventCount*> order;
    // Names that were registered but never occurred have a count of 0 and get no row.
    for (const EventCount& e : r.events) {
        if (e.count > 0) order.push_back(&e);
    }
    std::sort(order.begin(), order.end(), [](const EventCount* a, const EventCount* b) {
        // Equal counts fall back to the label, so the order does not depend on how std::sort
        // leaves ties.
        return a->count != b->count ? a->count > b->count : a->label < b->label;
    });
    json events = json::array();
    for (const EventCount* e : order) {
        // Timestamps as text: they may pass 2^53, where script numbers round.
        events.push_back(
            {e->label, e->count, e->without_data, std::to_string(e->first), std::to_string(e->last)});
    }
    json undecodable = json::array();
    for (const Undecodable& u : r.undecodable) {
        undecodable.push_back(
            {{"reason", u.reason}, {"count", u.count}, {"events", u.by_event}, {"other", u.other_events}});
    }
    json messages = json::array();
    for (const LibraryMessage& m : r.messages) messages.push_back({{"error", m.error}, {"text", m.text}});
    json processes = json::array();
    for (const ProcessReport& p : r.processes) processes.push_back(process_of(p, r.rules));

    const records::TimelineRules* rules = r.rules;
    const auto list = [](const records::TimelineRules* t,
                         const std::vector<std::string> records::TimelineRules::*names) {
        // Without rules each list is an empty array rather than null, so the page can loop over
        // it; has_rules tells that case from rules whose lists are empty.
        return t != nullptr ? json(t->*names) : json::array();
    };
    // Without a set origin the trace's smallest timestamp takes its place. In end_us the min keeps
    // the unsigned subtraction from wrapping when the origin lies after the last timestamp.
    const uint64_t origin = r.origin.value_or(r.first);
    return {{"label", r.label},
            {"complete", r.fault.empty()},
            {"fault", r.fault.empty() ? json() : json(r.fault)},
            {"origin_ns", std::to_string(origin)},
            {"first_ns", std::to_string(r.first)},
            {"last_ns", std::to_string(r.last)},
            {"span_ns", r.last - r.first},
            {"end_us", r.occurrences ? us(r.last - std::min(r.last, origin)) : 0},
            {"occurrences", r.occurrences},
            {"without_data", r.without_data},
            {"events", std::move(events)},
            {"undecodable", std::move(undecodable)},
            {"messages", {{"count", r.message_count}, {"shown", std::move(messages)}}},
            {"stages", list(rules, &records::TimelineRules::stages)},
            {"states", list(rules, &records::TimelineRules::states)},
            {"marker_kinds", list(rules, &records::TimelineRules::marker_kinds)},
            {"has_rules", rules != nullptr},
            {"processes", std::move(processes)},
            {"sessions_not_plotted", r.sessions_not_plotted},
            {"journeys", rules != nullptr ? journeys_of(r) : json::array()},
            {"durations", rules != nullptr ? durations_of(r) : json::array()},
            {"health", health_json(r, health_of(r))}};
}

}  // namespace

std::string report_json(const std::vector<const TraceReport*>& traces, const std::string& generator) {
    json doc = {{"format", 1}, {"generator", generator}, {"traces", json::array()}};
    // The limits are read from the first trace and written once for the document, so traces
    // reported together are expected to share them. With no traces both members are absent and the
    // traces array is empty.
    if (!traces.empty()) {
        doc["columns"] = traces.front()->limits.columns;
        doc["plotted_sessions"] = traces.front()->limits.plotted_sessions;
    }
    for (const TraceReport* t : traces) doc["traces"].push_back(trace_of(*t));
    // The sink makes the texts from the trace and the command line printable;
    // whatever else is not UTF-8 becomes U+FFFD, as in JSON Lines, rather
    // than an exception.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qm::json::formats::html
