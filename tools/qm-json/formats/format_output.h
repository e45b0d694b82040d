// What a format is given and what it gives back: the settings from the
// command line, and an output that hands out a sink for each trace and is
// finished once every trace has gone through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/output_file.h"
#include "qm-json/engine/event_sink.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::formats {

struct Settings {
    // The rules of the timeline descriptions loaded; null when none is.
    const records::TimelineRules* timeline = nullptr;
    bool exact_ints_as_strings = false;  // flat JSON Lines
    std::string generator;               // the tool and its version, "qm-json 0.1.0"
    // The options that change the contents, as a JSON object (for the
    // database's meta table).
    std::string content_options = "{}";
    // health: the --check expressions, already found well-formed.
    std::vector<std::string> checks;
    bool sqlite_json = false;  // the database keeps each record's JSON text
    size_t traces = 1;         // how many traces go into the output
};

// A trace as the run knows it.
struct TraceFile {
    size_t index = 0;              // from 0, in the order the traces were given
    std::string name;              // as messages name it: the path as given, or "<stdin>"
    std::string path;              // as given; "-" for standard input
    std::string resolved;          // absolute, links followed; "" for standard input
    std::optional<uint64_t> size;  // bytes, for a regular file
};

class Output {
  public:
    virtual ~Output() = default;
    // The sink that hears the conversion of a trace.
    virtual engine::EventSink& start_trace(const TraceFile& trace) = 0;
    // After that trace: fault is where reading stopped, empty when it did not.
    virtual void end_trace(const TraceFile& /*trace*/, const std::string& /*fault*/) {}
    // Whether traces may be converted at once, each on a thread of its own
    // between its start_trace and end_trace (else one after the other).
    virtual bool takes_traces_at_once() const { return false; }
    // After the last trace: writes what is left. False when the output could
    // not be written, error() then says why.
    virtual bool finish() = 0;
    virtual std::string error() const = 0;
    // True once a write has failed: converting further is wasted work.
    virtual bool failed() const = 0;
    // After finish(): why each check the output was given failed (health's
    // --check), or nothing.
    virtual std::vector<std::string> failed_checks() const { return {}; }
};

// A format's own output into file (its descriptor, or for a database its
// temporary's path).
using OutputMaker = std::unique_ptr<Output> (*)(tools::OutputFile& file, const Settings& settings);

}  // namespace qm::json::formats
