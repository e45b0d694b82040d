// qm-json: converts a trace file to JSON through the event plug-ins.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "byte_input.h"
#include "converter.h"
#include "exit_codes.h"
#include "mapped_file.h"
#include "plugin_set.h"
#include "progress.h"
#include "trace_reader.h"

#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif

namespace {

using namespace qm;

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "qm-json: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Converts a trace file to JSON through the event plug-ins.\n"
        "Exit status: 0 done, 64 bad usage, 65 malformed trace (the events before\n"
        "the fault are written), 66 input not readable, 69 plug-in not loadable,\n"
        "70 no iterator (out of memory), 73 output not creatable, 74 read or write error.",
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
    app.add_option("--max-id", max_id, "Reject event ids above N")->capture_default_str()->type_name("N");
    app.add_flag("-q,--quiet", options.quiet, "No progress line and no library messages");
    app.set_version_flag("--version", std::string("qm-json ") + QM_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? json::kExitOk : json::kExitUsage;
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
        bytes = std::make_unique<trace::MemoryInput>(mapped.data(), mapped.size());
    } else if (mapped.not_mappable()) {
        bytes = std::make_unique<trace::FdInput>(mapped.fd());
    } else {
        return fail(json::kExitNoInput, "cannot open " + input + ": " + mapped.error());
    }

    int out_fd = STDOUT_FILENO;
    if (!output.empty()) {
        out_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_fd < 0) {
            return fail(json::kExitCantCreate, "cannot create " + output + ": " + std::strerror(errno));
        }
    }
    const std::string out_name = output.empty() ? "standard output" : output;

    trace::TraceReader reader(*bytes, source_name, max_id);
    options.progress = !options.quiet && json::Progress::wanted(bytes->size_hint());
    json::TextBuffer out = json::TextBuffer::to_fd(out_fd);
    const json::ConvertResult result = json::convert(plugins, reader, source_name, out, options);
    out.flush();
    if (out_fd != STDOUT_FILENO && ::close(out_fd) != 0 && !out.failed()) {
        return fail(json::kExitIoError, "cannot write " + out_name + ": " + std::strerror(errno));
    }

    if (out.failed()) {
        if (result.fault != trace::ReadFault::none)
            std::fprintf(stderr, "qm-json: %s\n", result.error.c_str());
        return fail(json::kExitIoError,
                    "cannot write " + out_name + ": " + std::strerror(out.error_number()));
    }
    if (result.no_iterator) {
        return fail(json::kExitSoftware, "the plug-in could not create an iterator (out of memory)");
    }
    switch (result.fault) {
        case trace::ReadFault::none:
            return json::kExitOk;
        case trace::ReadFault::format:
            return fail(json::kExitDataError, result.error);
        case trace::ReadFault::io:
            return fail(json::kExitIoError, result.error);
    }
    return json::kExitOk;
}
