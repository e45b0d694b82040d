// One conversion: a trace read record by record, driven through an iterator
// from the plug-ins, each occurrence handed to an output format's sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "event_sink.h"
#include "plugin_set.h"
#include "quillmark/event_iterator.h"
#include "text_buffer.h"
#include "trace_reader.h"

namespace qm::json {

enum class Format { jsonl, json, chrome, sqlite, html };

struct TimelineRules;
class Progress;
class TraceDataSource;

struct ConvertOptions {
    Format format = Format::jsonl;
    std::vector<std::string> filters;    // fnmatch patterns; empty keeps all
    bool stats = false;                  // the table of counts instead of events
    bool flat = false;                   // jsonl: flat objects with the events table's columns
    bool exact_ints_as_strings = false;  // flat: integers beyond 2^53 as strings
    bool quiet = false;                  // no library messages
    bool progress = false;               // draw the progress line
    // chrome: how occurrences become slices, counters and flows; null
    // writes every occurrence as an instant.
    const TimelineRules* timeline = nullptr;
};

struct ConvertResult {
    trace::ReadFault fault = trace::ReadFault::none;
    std::string error;          // the reader's message when fault is set
    uint64_t events = 0;        // occurrences read
    uint64_t written = 0;       // occurrences written (after the filters)
    uint64_t without_data = 0;  // of those, written with an error
    bool no_iterator = false;   // the runtime could not create an iterator
};

// The sink for options.format (or the statistics table) writing into out.
std::unique_ptr<EventSink> make_sink(const ConvertOptions& options, TextBuffer& out);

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

// The same into out through make_sink. The output is not flushed.
ConvertResult convert(const PluginSet& plugins, trace::TraceReader& reader, const std::string& source_name,
                      TextBuffer& out, const ConvertOptions& options);

}  // namespace qm::json
