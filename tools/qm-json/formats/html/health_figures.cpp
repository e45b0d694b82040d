/*
 * Turns the tallies of a trace report into the playback health figures and writes them as JSON.
 * The table kFigures drives it: each row names a figure, the source of its value and, for some,
 * the bounds of a sensible range. health_of runs value_of over the table for the whole trace and
 * again for each plotted process, and scope_json and health_json write the results. Figures are
 * matched to rows by position alone, so a scope's vector, figure_defs() and find_figure() all rely
 * on the table's order.
 */
#include "qm-json/formats/html/health_figures.h"

#include <algorithm>
#include <cmath>

namespace qm::json::formats::html {

namespace {

using json = Json;

// Picks the branch of value_of that makes the figure, and with it which fields of a row are read:
// `other` matters to share alone, `q` to end_to_end alone.
enum class Source {
    rate,         // a rate's total
    share,        // a rate's total as a percentage of its own and another's
    marker,       // how many markers of a kind
    journeys,     // how many journeys of a kind were timed end to end
    end_to_end,   // a quantile of a journey kind's time end to end, in us
    counter_min,  // of the samples of the counter tracks named
    counter_median,
    counter_max,
    zero_time,   // how long the counter tracks held 0, in us
    zero_share,  // the same as a percentage of the time they were sampled over
};

// Both bounds are exclusive: a value equal to `above` or `below` is still in range. A row that
// sets a bound needs a reason too, since an empty reason reads as in range.
struct FigureRow {
    FigureDef def;
    Source source;
    // A rate, marker kind or journey of the timeline description, or
    // counter tracks ("<stage>.<field>") separated by spaces.
    std::string_view what;
    std::string_view other = {};  // share: the other rate
    double q = 0;                 // end_to_end: the quantile
    // Outside a sensible range: above `above`, or below `below`, for this reason.
    std::optional<double> above = std::nullopt;
    std::optional<double> below = std::nullopt;
    std::string_view reason = {};
};

// The playback delay of a session: the mirrored pipeline's headroom watcher,
// or the media pipeline's audio queue. The device's audio sink keeps a delay
// of its own, which is not the session's.
constexpr std::string_view kPlaybackDelay =
    "headroom_watcher.playback_delay_us media_audio_queue.playback_delay_us";

// Rows are filled by position (def, source, what, other, q, above, below, reason), so a row with a
// bound must spell out the `{}` and 0 before it. An `above` of 0.0 flags a single occurrence.
// Adding a row is enough to have the figure computed, written and found by name; its place sets
// its index and its order in the output.
const FigureRow kFigures[] = {
    {{"video.frames_displayed", "frames", "frames shown"}, Source::rate, "frames_displayed"},
    {{"video.frames_dropped", "frames", "frames dropped instead of shown"}, Source::rate, "frames_dropped"},
    {{"video.frames_dropped_pct", "%", "dropped frames among those shown or dropped"},
     Source::share,
     "frames_dropped",
     "frames_displayed",
     0,
     1.0,
     std::nullopt,
     "more than 1 % of the frames were dropped"},
    {{"video.decoder_queue_empty_us", "us", "time the video decoder's queue held no frame"},
     Source::zero_time,
     "video_decoder.queue_size"},
    // A queue the decoder keeps empty is a decoder that keeps up: how long
    // is a figure to read beside the others, not a fault by itself.
    {{"video.decoder_queue_empty_pct", "%", "the same, as a share of the time its size was known"},
     Source::zero_share,
     "video_decoder.queue_size"},
    {{"video.e2e_count", "frames", "video frames timed from their first step to their last"},
     Source::journeys,
     "video_frame"},
    {{"video.e2e_p50_us", "us", "median time of a video frame from its first step to its last"},
     Source::end_to_end,
     "video_frame",
     {},
     0.5},
    // The pipelines differ in how far ahead they buffer by design (a media
    // item's frames wait for their time): no one bound suits them all, so
    // the end-to-end times are for --check to bound.
    {{"video.e2e_p99_us", "us", "99th percentile of the same"}, Source::end_to_end, "video_frame", {}, 0.99},
    {{"audio.packets_played", "packets", "audio packets written to the sink or pushed to the audio queue"},
     Source::rate,
     "audio_packets_played"},
    {{"audio.silence_pushed", "pushes", "times silence was written or pushed in place of audio"},
     Source::rate,
     "silence_pushed",
     {},
     0,
     0.0,
     std::nullopt,
     "silence was played in place of audio"},
    {{"audio.samples_dropped", "samples per channel", "audio samples the sink dropped"},
     Source::rate,
     "samples_dropped",
     {},
     0,
     0.0,
     std::nullopt,
     "the audio sink dropped samples"},
    {{"audio.e2e_count", "packets", "audio packets timed from their first step to their last"},
     Source::journeys,
     "audio_packet"},
    {{"audio.e2e_p50_us", "us", "median time of an audio packet from its first step to its last"},
     Source::end_to_end,
     "audio_packet",
     {},
     0.5},
    {{"audio.e2e_p99_us", "us", "99th percentile of the same"}, Source::end_to_end, "audio_packet", {}, 0.99},
    {{"audio.playback_delay_min_us", "us", "smallest playback delay sampled"},
     Source::counter_min,
     kPlaybackDelay,
     {},
     0,
     std::nullopt,
     0.0,
     "the playback delay went below zero"},
    {{"audio.playback_delay_median_us", "us", "median playback delay sampled"},
     Source::counter_median,
     kPlaybackDelay},
    {{"audio.playback_delay_max_us", "us", "largest playback delay sampled"},
     Source::counter_max,
     kPlaybackDelay,
     {},
     0,
     250'000.0,
     std::nullopt,
     "the playback delay went above 250 ms"},
    {{"errors", "markers", "errors the pipeline reported"},
     Source::marker,
     "error",
     {},
     0,
     0.0,
     std::nullopt,
     "the pipeline reported errors"},
    {{"flushes", "markers", "flushes of a queue, buffer or decoder"}, Source::marker, "flush"},
    {{"seeks", "markers", "seeks of the channel, demuxer, decoder or sinks"}, Source::marker, "seek"},
};

// The tallies hold their totals by position in the description's name lists, so a name has to
// become an index first.
std::optional<size_t> index_in(const std::vector<std::string>& names, std::string_view name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<size_t>(it - names.begin());
}

// A whole number as an integer, anything else as it is.
json number(double v) {
    // Below 2^53 a double holds every whole number exactly, so the cast loses nothing: 3.0 is
    // written as 3, while 2.5 stays a real. A NaN fails the first comparison and is passed on as
    // it is.
    if (std::nearbyint(v) == v && std::fabs(v) < 9.007199254740992e15) return static_cast<int64_t>(v);
    return v;
}

// A percentage to three decimals.
json percent(double part, double whole) {
    // Written as a negation so that a NaN whole gives null as well as a zero one.
    if (!(whole > 0)) return nullptr;
    // 1 of 3 gives 33333.33, rounded to 33333, then 33.333.
    return number(std::round(part / whole * 100'000) / 1000);
}

// Rounds to the nearest microsecond, halves up: 1499 ns is 1 and 1500 ns is 2.
uint64_t us_of(uint64_t ns) { return (ns + 500) / 1000; }

// Null when the description has no such rate or the tally does not reach its index. A total that
// is not marked inexact stays an integer and never passes through a double; otherwise the whole
// and other parts are added as doubles.
json rate_total(const PlaybackTally& t, const std::vector<std::string>& rates, std::string_view name) {
    const auto i = index_in(rates, name);
    if (!i || *i >= t.rates.size()) return nullptr;
    const RateTotal& r = t.rates[*i];
    if (!r.inexact) return r.whole;
    return number(static_cast<double>(r.whole) + r.other);
}

// The samples of the tracks named, merged.
CounterValues tracks(const PlaybackTally& t, std::string_view names) {
    CounterValues merged;
    while (!names.empty()) {
        // For the last name find gives npos: substr then takes all that is left, and names becomes
        // empty, which ends the loop. A track the trace never sampled is skipped, so one playback
        // delay figure can serve pipelines that use different tracks.
        const size_t space = names.find(' ');
        const std::string track(names.substr(0, space));
        names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
        if (const auto it = t.counters.find(track); it != t.counters.end()) merged.merge(it->second);
    }
    return merged;
}

// The value starts as null and stays so in every branch that finds no source or no data, which
// keeps "not known" apart from a measured 0.
FigureValue value_of(const FigureRow& row, const PlaybackTally& t, const records::TimelineRules& rules) {
    FigureValue f;
    switch (row.source) {
        case Source::rate:
            f.value = rate_total(t, rules.rates, row.what);
            break;
        case Source::share: {
            const json part = rate_total(t, rules.rates, row.what);
            const json rest = rate_total(t, rules.rates, row.other);
            // Both rates must be known. With 3 dropped and 297 displayed the share is 3 of 300, or
            // 1 %, which the 1.0 bound still allows; 4 and 296 give 1.333 % and are flagged.
            if (!part.is_null() && !rest.is_null()) {
                const double p = part.get<double>();
                f.value = percent(p, p + rest.get<double>());
            }
            break;
        }
        case Source::marker: {
            const auto i = index_in(rules.marker_kinds, row.what);
            if (i && *i < t.markers.size()) f.value = t.markers[*i];
            break;
        }
        case Source::journeys:
        case Source::end_to_end: {
            const auto i = index_in(rules.journeys, row.what);
            if (!i || *i >= t.end_to_end.size()) break;
            const LogHistogram& h = t.end_to_end[*i];
            // A count of 0 is a value in its own right, but a quantile of an empty histogram would
            // read as 0 us, so that one is left null.
            if (row.source == Source::journeys) {
                f.value = h.count();
            } else if (h.count() > 0) {
                f.value = us_of(h.quantile(row.q));
                f.samples = h.count();
                f.from_samples = true;
            }
            break;
        }
        case Source::counter_min:
        case Source::counter_median:
        case Source::counter_max: {
            const CounterValues v = tracks(t, row.what);
            if (v.samples() == 0) break;
            // The counter sources use the tracks' values as they are, without the conversion from
            // nanoseconds that the histograms need.
            f.value = number(row.source == Source::counter_min   ? v.min()
                             : row.source == Source::counter_max ? v.max()
                                                                 : v.quantile(0.5));
            f.samples = v.samples();
            // Only the median is an estimate that few samples make doubtful; the smallest and
            // largest sampled are reported without that warning, though their sample count is
            // kept.
            f.from_samples = row.source == Source::counter_median;
            break;
        }
        case Source::zero_time:
        case Source::zero_share: {
            const CounterValues v = tracks(t, row.what);
            if (v.samples() == 0) break;
            // The share is null when the tracks were sampled but cover no observed time. The time
            // alone is then still given.
            f.value = row.source == Source::zero_time
                          ? json(us_of(v.zero_ns))
                          : percent(static_cast<double>(v.zero_ns), static_cast<double>(v.observed_ns));
            break;
        }
    }
    // Null figures are never out of range. The bound is held against the value as written, after
    // rounding.
    if (f.value.is_number()) {
        const double v = f.value.get<double>();
        if ((row.above && v > *row.above) || (row.below && v < *row.below)) f.out_of_range = row.reason;
    }
    return f;
}

// The counter and zero sources break out of the switch to share the "tracks" text at the end.
std::string source_text(const FigureRow& row) {
    switch (row.source) {
        case Source::rate:
            return "rate " + std::string(row.what);
        case Source::share:
            return "rates " + std::string(row.what) + " " + std::string(row.other);
        case Source::marker:
            return "marker " + std::string(row.what);
        case Source::journeys:
        case Source::end_to_end:
            return "journey " + std::string(row.what);
        case Source::counter_min:
        case Source::counter_median:
        case Source::counter_max:
        case Source::zero_time:
        case Source::zero_share:
            break;
    }
    return "tracks " + std::string(row.what);
}

// Without rules each row still gets an empty value, so that indexes into the scope hold whether or
// not the trace has a timeline description.
HealthScope scope_of(const PlaybackTally& t, const records::TimelineRules* rules) {
    HealthScope s;
    for (const FigureRow& row : kFigures)
        s.figures.push_back(rules != nullptr ? value_of(row, t, *rules) : FigureValue{});
    return s;
}

}  // namespace

std::span<const FigureDef> figure_defs() {
    // Built once, on the first call, and kept for the life of the program, so the span returned
    // stays valid.
    static const std::vector<FigureDef> defs = [] {
        std::vector<FigureDef> out;
        for (const FigureRow& row : kFigures) out.push_back(row.def);
        return out;
    }();
    return defs;
}

// The index serves for figure_defs() and for the figures of any scope made by scope_of. Names must
// match in full, case included.
std::optional<size_t> find_figure(std::string_view name) {
    for (size_t i = 0; i < std::size(kFigures); ++i) {
        if (kFigures[i].def.name == name) return i;
    }
    return std::nullopt;
}

// The whole trace's figures come from the report's own tally, not from adding up the sessions, so
// processes that are not plotted are left out of the list without changing how the total is made.
Health health_of(const TraceReport& report) {
    Health h;
    h.trace = scope_of(report.tally, report.rules);
    for (const ProcessReport& p : report.processes) {
        if (!p.plotted) continue;
        HealthScope s = scope_of(p.tally, report.rules);
        s.process = p.process;
        s.session = p.session;
        h.sessions.push_back(std::move(s));
    }
    h.sessions_not_listed = report.sessions_not_plotted;
    return h;
}

json scope_json(const HealthScope& scope) {
    json figures = json::object();
    json out_of_range = json::array();
    json few = json::object();
    for (size_t i = 0; i < scope.figures.size(); ++i) {
        const FigureValue& f = scope.figures[i];
        // Position i in the scope must be row i of the table, or values would be written under the
        // wrong names.
        const std::string name(kFigures[i].def.name);
        figures[name] = f.value;
        if (!f.out_of_range.empty()) {
            out_of_range.push_back({{"figure", name}, {"value", f.value}, {"reason", f.out_of_range}});
        }
        // Names only figures estimated from samples: a median of 12 samples is listed with 12, one
        // of 20 is not.
        if (f.from_samples && f.samples < kFewSamples) few[name] = f.samples;
    }
    return {{"figures", std::move(figures)},
            {"out_of_range", std::move(out_of_range)},
            {"few_samples", std::move(few)}};
}

json health_json(const TraceReport& report, const Health& health) {
    json doc = {{"trace", report.label},
                {"complete", report.fault.empty()},
                {"fault", report.fault.empty() ? json() : json(report.fault)},
                {"occurrences", report.occurrences},
                {"span_us", us_of(report.last - report.first)}};
    // Merges the three members of the trace's scope into the top level, so they sit beside the
    // label there just as they do in each session's object. Since members keep the order they are
    // added, moving these statements reorders the document.
    doc.update(scope_json(health.trace));
    json sessions = json::array();
    for (const HealthScope& s : health.sessions) {
        json one = {{"process", s.process}, {"session", s.session ? json(*s.session) : json()}};
        one.update(scope_json(s));
        sessions.push_back(std::move(one));
    }
    doc["sessions"] = std::move(sessions);
    doc["sessions_not_listed"] = health.sessions_not_listed;
    json definitions = json::object();
    for (const FigureRow& row : kFigures) {
        definitions[std::string(row.def.name)] = {
            {"unit", row.def.unit}, {"about", row.def.help}, {"from", source_text(row)}};
    }
    doc["definitions"] = std::move(definitions);
    return doc;
}

}  // namespace qm::json::formats::html
