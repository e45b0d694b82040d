// One conversion: a trace read record by record, driven through an iterator
// from the plug-ins, each occurrence handed to an output format's sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qm-json/engine/event_sink.h"
#include "qm-json/engine/plugin_set.h"
#include "qm-json/records/timeline_rules.h"
#include "quillmark/event_iterator.h"
#include "trace_file/trace_reader.h"

namespace qm::json::engine {

class Progress;
class TraceDataSource;

struct ConvertOptions {
    // fnmatch patterns; empty keeps all. One without a '/' is matched
    // against the name without its provider ("audio_*"), one with a '/'
    // against the whole name.
    std::vector<std::string> filters;
    bool quiet = false;     // no library messages
    bool progress = false;  // draw the progress line
    // How occurrences become slices, counters and flows: each name's rule
    // goes with it to the sink. Null: no rules.
    const records::TimelineRules* timeline = nullptr;
};

struct ConvertResult {
    trace::ReadFault fault = trace::ReadFault::none;
    std::string error;          // the reader's message when fault is set
    uint64_t events = 0;        // occurrences read
    uint64_t written = 0;       // occurrences written (after the filters)
    uint64_t without_data = 0;  // of those, written with an error
    bool no_iterator = false;   // the runtime could not create an iterator
    // Announcements the iterator could not keep, its id maps out of memory:
    // their occurrences would read as of ids never announced.
    uint64_t unbound_ids = 0;
    bool out_of_memory = false;  // a thread of a parallel conversion ran out of memory
};

// Everything before a fault reaches the sink, and the sink's end is called
// even then, so documents are closed properly.
ConvertResult convert(const PluginSet& plugins, trace::TraceReader& reader, const std::string& source_name,
                      EventSink& sink, const ConvertOptions& options);

// The occurrences of an iterator already created over source and registered,
// each filtered, decoded and handed to sink, counted into result. They are
// numbered from result.events on, so that a caller converting a trace piece
// by piece starts each piece where the one before it ended (the sink hears of
// the trace's start only at occurrence 0).
void convert_occurrences(EventIterator_t& it, TraceDataSource& source, EventSink& sink,
                         const ConvertOptions& options, ConvertResult& result, Progress& progress);

// Whether an event name passes the filters.
bool filters_match(const std::vector<std::string>& filters, std::string_view name);

}  // namespace qm::json::engine
