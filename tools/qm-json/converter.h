// One conversion: a trace read record by record, driven through an iterator
// from the plug-ins, written as JSON (or as a table of counts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "event_writer.h"
#include "plugin_set.h"
#include "text_buffer.h"
#include "trace_reader.h"

namespace qm::json {

struct ConvertOptions {
    Format format = Format::jsonl;
    std::vector<std::string> filters;  // fnmatch patterns; empty keeps all
    bool stats = false;
    bool quiet = false;     // no library messages
    bool progress = false;  // draw the progress line
};

struct ConvertResult {
    trace::ReadFault fault = trace::ReadFault::none;
    std::string error;          // the reader's message when fault is set
    uint64_t events = 0;        // occurrences read
    uint64_t written = 0;       // occurrences written (after the filters)
    uint64_t without_data = 0;  // of those, written with an error
    bool no_iterator = false;   // the runtime could not create an iterator
};

// Everything before a fault is written, and the output is closed properly
// (array and object ends) even then. The output is not flushed.
ConvertResult convert(const PluginSet& plugins, trace::TraceReader& reader, const std::string& source_name,
                      TextBuffer& out, const ConvertOptions& options);

}  // namespace qm::json
