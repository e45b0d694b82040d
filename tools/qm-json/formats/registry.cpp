/*
 * Holds the table of output formats and the table of options limited to some of them, and turns a
 * row into something that can write. find_format picks a row by name; its make_output then builds
 * the output of one run, while shape describes the format to the engine for conversion on several
 * threads. Both tables are constant and live as long as the program, so the spans and row pointers
 * handed out stay valid.
 */
#include "qm-json/formats/registry.h"

#include "qm-json/formats/chrome/chrome_format.h"
#include "qm-json/formats/html/health_format.h"
#include "qm-json/formats/jsonl/jsonl_format.h"
#include "qm-json/formats/sqlite/sqlite_format.h"
#include "qm-json/formats/stats/stats_format.h"
#include "qm-json/formats/text_output.h"
#if QM_WITH_HTML
#include "qm-json/formats/html/html_format.h"
#endif

namespace qm::json::formats {

namespace {

// In the order --help lists them; the first is the default.
const FormatRow kRows[] = {
    {.name = "jsonl",
     .help = "one object per line (default)",
     .extension = "jsonl",
     .framing = engine::Framing{},
     .text_sink = jsonl::make_lines_sink},
    {.name = "json",
     .help = "one array of the same objects",
     .extension = "json",
     .framing = engine::Framing{"[\n", ",\n", "\n]\n", "]\n"},
     .text_sink = jsonl::make_array_sink},
    {.name = "flat",
     .help = "JSON Lines with the SQLite events table's columns and the record's fields beside them",
     .extension = "flat.jsonl",
     .flag = "--flat",
     .wants_timeline = true,
     .framing = engine::Framing{},
     .text_sink = jsonl::make_flat_sink},
    {.name = "chrome",
     .help = "Trace Event Format timeline for Perfetto UI or speedscope",
     .extension = "timeline.json",
     .wants_timeline = true,
     .text_sink = chrome::make_sink},
    {.name = "stats",
     .help = "counts, first and last timestamp and rate per event name instead of events",
     .extension = "stats.txt",
     .flag = "--stats",
     .reads_records = false,
     .text_sink = stats::make_sink},
    {.name = "sqlite",
     .help = "an SQLite database; of every trace given when they are several",
     .extension = "db",
     .needs_file = true,
     .wants_timeline = true,
     .output = sqlite::make_output},
#if QM_WITH_HTML
    {.name = "html",
     .help = "a page of plots that opens offline in a browser",
     .extension = "html",
     .wants_timeline = true,
     .output = html::make_output,
     .max_traces = 2},
#endif
    {.name = "health",
     .help = "the playback's health figures as one JSON document, held against --check",
     .extension = "health.json",
     .wants_timeline = true,
     .output = html::make_health_output},
};

bool reads_timeline(const FormatRow& row) { return row.wants_timeline; }
// Goes by the row's name, so renaming the row without this line would leave
// --exact-ints-as-strings applying to no format. is_health and is_sqlite depend on their names
// alike.
bool is_flat(const FormatRow& row) { return row.name == "flat"; }
// Only the html row takes more than one trace, so in a build without QM_WITH_HTML no format
// accepts --compare.
bool takes_many(const FormatRow& row) { return row.max_traces > 1; }
bool is_health(const FormatRow& row) { return row.name == "health"; }
bool is_sqlite(const FormatRow& row) { return row.name == "sqlite"; }

const OptionScope kScopes[] = {
    {"--timeline", reads_timeline},
    {"--no-timeline", reads_timeline},
    {"--exact-ints-as-strings", is_flat},
    {"--compare", takes_many},
    {"--check", is_health},
    {"--sqlite-json", is_sqlite},
};

}  // namespace

std::span<const OptionScope> option_scopes() { return kScopes; }

// A row with its own output and no text_sink gets a shape whose make_sink is left unset.
engine::SinkShape FormatRow::shape(const Settings& settings) const {
    engine::SinkShape s;
    s.framing = framing;
    s.reads_records = reads_records;
    if (text_sink != nullptr) {
        const TextSinkMaker make = text_sink;
        // The maker is copied but settings is held by reference, so the settings must outlive the
        // shape and every sink made through it.
        s.make_sink = [make, &settings](output::TextBuffer& out) { return make(out, settings); };
    }
    return s;
}

std::unique_ptr<Output> FormatRow::make_output(tools::OutputFile& file, const Settings& settings) const {
    // A format's own output goes before text_sink. A row needs one of the two, as the text path
    // below calls the maker without checking it.
    if (output != nullptr) return output(file, settings);
    const TextSinkMaker make = text_sink;
    // The lambda refers to settings here as well, so they must live as long as it may be called.
    return std::make_unique<TextOutput>(
        file.fd(), [make, &settings](output::TextBuffer& out) { return make(out, settings); });
}

std::span<const FormatRow> format_rows() { return kRows; }

// Matches the whole name, case included: "json" does not find "jsonl", and an empty name finds
// nothing.
const FormatRow* find_format(std::string_view name) {
    for (const FormatRow& row : kRows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace qm::json::formats
