// Every output format, one row each. The command line takes its choices,
// its help and its checks from these rows, and the conversion on several
// threads takes each format's framing from its row.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "qm-json/engine/event_sink.h"
#include "qm-json/engine/sink_shape.h"
#include "qm-json/formats/format_output.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats {

using TextSinkMaker = std::unique_ptr<engine::EventSink> (*)(output::TextBuffer& out,
                                                             const Settings& settings);

struct FormatRow {
    std::string_view name = {};  // --format NAME
    std::string_view help = {};  // one line for --help
    // What a trace's output is named with in -o DIR: "<trace>.<extension>".
    std::string_view extension = {};
    // A flag that picks this row instead of --format ("--stats"), or empty.
    std::string_view flag = {};
    // Only to -o FILE naming a regular file (a database is built beside it).
    bool needs_file = false;
    bool wants_timeline = false;  // reads the timeline descriptions
    // Text framed one occurrence at a time (else the sink's calls are
    // replayed on one thread when several convert).
    std::optional<engine::Framing> framing = std::nullopt;
    bool reads_records = true;  // false: it only counts occurrences
    // A text format's sink, written through one text buffer, or the
    // format's own output (a page written at the end, a database).
    TextSinkMaker text_sink = nullptr;
    OutputMaker output = nullptr;
    // More than one trace into one output (html: --compare A B).
    size_t max_traces = 1;

    // What the engine needs to convert into this format on several threads.
    engine::SinkShape shape(const Settings& settings) const;
    // The output of one run into file.
    std::unique_ptr<Output> make_output(tools::OutputFile& file, const Settings& settings) const;
};

std::span<const FormatRow> format_rows();

// An option that applies to some formats only; given with any other it is a
// usage error.
struct OptionScope {
    std::string_view option;
    bool (*applies)(const FormatRow& row);
};
std::span<const OptionScope> option_scopes();
// The row of --format NAME (rows picked by a flag have a name too), or null.
const FormatRow* find_format(std::string_view name);

}  // namespace qm::json::formats
