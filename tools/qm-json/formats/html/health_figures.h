// A trace's playback health in a few figures, for the whole trace and for
// each plotted session (this folder's second format, `--format health`, as
// it is made from what the report gathers): frames displayed and dropped, audio played, silence
// and drops, errors, flushes and seeks, how long the decoder queue sat
// empty, the playback delay and the journeys' times end to end. They are
// made once from what the html report gathers (TraceReport) and written
// both as the page's headline and as `--format health`, so the two always
// agree.
//
// Each figure is defined by a row of one table in health_figures.cpp, by the
// rates, marker kinds, journeys and counter tracks of the timeline
// description: a figure whose source the description lacks, or that has no
// value in a trace (a quantile of nothing), is null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm-json/formats/html/trace_report.h"

namespace qm::json::formats::html {

struct FigureDef {
    std::string_view name;  // "video.frames_dropped"
    std::string_view unit;  // "frames", "us", "%" ...
    std::string_view help;  // what it counts, in a few words
};

// Every figure, in the order they are written.
std::span<const FigureDef> figure_defs();
// Its index, or none.
std::optional<size_t> find_figure(std::string_view name);

// Quantiles from fewer samples than this say so.
inline constexpr uint64_t kFewSamples = 20;

// Objects keep their members in the order written: figures in the table's.
using Json = nlohmann::ordered_json;

struct FigureValue {
    Json value;            // an integer, a number, or null
    uint64_t samples = 0;  // behind a quantile, a minimum or a maximum; 0 otherwise
    bool from_samples = false;
    std::string out_of_range;  // why the value is outside a sensible range, or empty
};

struct HealthScope {
    uint32_t process = 0;
    std::optional<uint64_t> session;   // none: the device (or the whole trace)
    std::vector<FigureValue> figures;  // by index of figure_defs()
};

struct Health {
    HealthScope trace;
    std::vector<HealthScope> sessions;  // the plotted processes, device included
    uint64_t sessions_not_listed = 0;
};

Health health_of(const TraceReport& report);

// {"figures": {name: value}, "out_of_range": [{"figure", "value", "reason"}],
//  "few_samples": {name: samples}} of one scope.
Json scope_json(const HealthScope& scope);
// The trace's label, completeness and span, its scope's figures, its
// sessions', and every figure's definition: its unit, what it counts and
// what of the timeline description it is made from ("rate frames_dropped",
// "marker error", "journey video_frame", "tracks <track>...").
Json health_json(const TraceReport& report, const Health& health);

}  // namespace qm::json::formats::html
