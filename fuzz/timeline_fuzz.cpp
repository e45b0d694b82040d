// Feeds arbitrary text to the timeline description loader. A description it
// refuses says why under the file's name; one it takes must hold together
// (every stage, slice, journey, state, marker kind and rate an event names is
// one the rules list), and a small castrelay trace converted under it into
// every format that draws on a description must come out whole
// (sink_checks.h; the database for a quarter of the descriptions).
//
// Input: the description's text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "castrelay-tracegen/scenario.h"
#include "castrelay-tracegen/trace_builder.h"
#include "qm-json/records/timeline_rules.h"
#include "sink_checks.h"
#include "trace_file/trace_writer.h"

namespace {

using qm::json::records::TimelineRules;

[[noreturn]] void fuzz_fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "timeline_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// Every event of the scenario, a few times over, and a name of no rule.
const std::vector<uint8_t>& scenario_trace() {
    static const std::vector<uint8_t> bytes = [] {
        qm::trace::TraceWriter w;
        w.write_header();
        castrelay::tracegen::TraceBuilder b(w);
        castrelay::tracegen::write_scenario(b, 120, 5);
        const uint8_t short_payload[] = {1, 2, 3};
        b.write_named("/castrelay/no_such_event", 9'000'000, short_payload);
        return w.bytes();
    }();
    return bytes;
}

void check_indexes(const TimelineRules& rules) {
    const auto within = [](size_t index, const std::vector<std::string>& names, const std::string& what) {
        if (index >= names.size()) fuzz_fail("a rule names what the rules do not list", what);
    };
    for (const size_t d : rules.durations) within(d, rules.slice_names, "a duration");
    for (const auto& [name, rule] : rules.events) {
        within(rule.stage, rules.stages, name + ": its stage");
        if (rule.slice) within(rule.slice->name, rules.slice_names, name + ": its slice");
        if (rule.journey) within(rule.journey->journey, rules.journeys, name + ": its journey");
        for (const auto& s : rule.states) within(s.state, rules.states, name + ": a state");
        for (const auto& m : rule.markers) within(m.kind, rules.marker_kinds, name + ": a marker kind");
        for (const auto& r : rule.rates) within(r.rate, rules.rates, name + ": a rate");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TimelineRules rules;
    std::string error;
    if (!rules.parse(text, "fuzz.json", &error)) {
        if (!error.starts_with("fuzz.json: ")) fuzz_fail("a refusal that does not name the file", error);
        return 0;
    }
    check_indexes(rules);
    qm::fuzz::check_sinks(scenario_trace(), &rules, "timeline_fuzz");
    // The database for one description in four, by its text's hash.
    if (std::hash<std::string_view>{}(text) % 4 == 0) {
        qm::fuzz::check_database(scenario_trace(), &rules, "timeline_fuzz");
    }
    return 0;
}
