// qm-json: converts a trace file to JSON through the event plug-ins.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "byte_input.h"
#include "cli_errors.h"
#include "converter.h"
#include "exit_codes.h"
#include "id_memory.h"
#include "mapped_file.h"
#include "number_option.h"
#include "output_file.h"
#include "plugin_set.h"
#include "progress.h"
#include "same_file.h"
#include "terminal_text.h"
#include "trace_reader.h"

#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif

namespace {

using namespace qm;

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "qm-json: %s\n", tools::terminal_safe(message).c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Converts a trace file to JSON through the event plug-ins.\n"
        "Exit status: 0 done, 64 bad usage, 65 malformed trace (the events before\n"
        "the fault are written), 66 input not readable, 69 plug-in not loadable,\n"
        "70 no iterator (out of memory), 73 output not creatable, 74 read or write error.\n"
        "With -o the output is written beside FILE and takes its name only when complete\n"
        "(or, for 65, with the events before the fault); on other failures FILE stays as it was.",
        "qm-json"};
    std::string input;
    std::string output;
    std::vector<std::string> plugin_paths;
    json::ConvertOptions options;
    uint32_t max_id = trace::kDefaultMaxId;

    app.add_option("trace", input, "Trace file; none or '-' reads standard input");
    app.add_option("-o,--output", output, "Write to FILE instead of standard output")->type_name("FILE");
    std::string format = "jsonl";
    app.add_option("-f,--format", format,
                   "jsonl: one object per line (default); json: one array; chrome: Trace Event "
                   "Format for Perfetto UI or chrome://tracing")
        ->check(CLI::IsMember({"jsonl", "json", "chrome"}))
        ->type_name("FORMAT");
    app.add_option("--plugin", plugin_paths,
                   "Load this event plug-in (repeatable); default: the castrelay library")
        ->allow_extra_args(false)
        ->type_name("PATH");
    app.add_option("--filter", options.filters, "Keep only events whose name matches (repeatable)")
        ->allow_extra_args(false)
        ->type_name("GLOB");
    app.add_flag("--stats", options.stats,
                 "Print counts, first and last timestamp and rate per event name instead of events");
    const uint32_t max_id_limit = json::highest_affordable_id();
    app.add_option("--max-id", max_id,
                   "Reject event ids above N. The iterator keeps 16 bytes per id up to the highest id "
                   "seen, so N = 100000000 may take 1.6 GB; N may be at most " +
                       std::to_string(max_id_limit) + ", what half of this machine's memory holds")
        ->check(tools::UnsignedIn(0, max_id_limit))
        ->capture_default_str()
        ->type_name("N");
    app.add_flag("-q,--quiet", options.quiet, "No progress line and no library messages");
    app.set_version_flag("--version", std::string("qm-json ") + QM_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return tools::finish_parse(app, e, "qm-json");
    }

    options.format = format == "json"     ? json::Format::json
                     : format == "chrome" ? json::Format::chrome
                                          : json::Format::jsonl;

    json::PluginSet plugins;
    if (plugin_paths.empty()) {
        if (!plugins.load_default()) return fail(json::kExitUnavailable, plugins.error());
    }
    for (const std::string& path : plugin_paths) {
        if (!plugins.load(path)) return fail(json::kExitUnavailable, plugins.error());
    }
    if (!plugins.has_runtime()) {
        return fail(json::kExitUnavailable, "no plug-in provides qm_buffer_iterator_create");
    }

    // A regular file is mapped; standard input and pipes are streamed.
    const bool from_stdin = input.empty() || input == "-";
    const std::string source_name = from_stdin ? "<stdin>" : input;
    trace::MappedFile mapped;
    std::unique_ptr<trace::ByteInput> bytes;
    if (from_stdin) {
        bytes = std::make_unique<trace::FdInput>(STDIN_FILENO);
    } else if (mapped.open(input)) {
        bytes = std::make_unique<trace::MappedInput>(mapped);
    } else if (mapped.not_mappable()) {
        bytes = std::make_unique<trace::FdInput>(mapped.fd());
    } else {
        return fail(json::kExitNoInput, "cannot open " + input + ": " + mapped.error());
    }

    // Writing over the input would destroy it before it is read.
    if (tools::is_input_file(from_stdin ? STDIN_FILENO : mapped.fd(), output)) {
        return fail(json::kExitUsage,
                    "will not write " + (output.empty() ? "standard output" : output) + ": it is the input");
    }
    tools::OutputFile out_file;
    if (!out_file.open(output)) return fail(json::kExitCantCreate, out_file.error());
    const std::string& out_name = out_file.name();

    trace::TraceReader reader(*bytes, source_name, max_id);
    options.progress = !options.quiet && json::Progress::wanted(bytes->size_hint());
    json::TextBuffer out = json::TextBuffer::to_fd(out_file.fd());
    // Once a write has failed, decoding further is wasted work.
    reader.stop_when([&out] { return out.failed(); });
    const json::ConvertResult result = json::convert(plugins, reader, source_name, out, options);
    out.flush();

    // Only a complete output, or one that holds every event before a fault
    // in the trace, takes the target's name.
    const bool keep = !out.failed() && !result.no_iterator && result.fault != trace::ReadFault::io;
    if (keep && !out_file.commit()) {
        if (result.fault != trace::ReadFault::none) fail(0, result.error);
        return fail(json::kExitIoError, out_file.error());
    }
    const std::string kept = keep ? "" : out_file.discard();
    const std::string note = kept.empty() ? "" : "; " + kept;

    if (out.failed()) {
        if (result.fault != trace::ReadFault::none) fail(0, result.error);
        return fail(json::kExitIoError,
                    "cannot write " + out_name + ": " + std::strerror(out.error_number()) + note);
    }
    if (result.no_iterator) {
        return fail(json::kExitSoftware, "the plug-in could not create an iterator (out of memory)" + note);
    }
    switch (result.fault) {
        case trace::ReadFault::none:
            return json::kExitOk;
        case trace::ReadFault::format:
            return fail(json::kExitDataError, result.error);
        case trace::ReadFault::io:
            return fail(json::kExitIoError, result.error + note);
    }
    return json::kExitOk;
}
