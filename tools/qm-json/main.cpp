// qm-json: converts a trace file to JSON through the event plug-ins.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "byte_input.h"
#include "converter.h"
#include "exit_codes.h"
#include "mapped_file.h"
#include "parallel/job_count.h"
#include "parallel/parallel_converter.h"
#include "plugin_set.h"
#include "progress.h"
#include "report/report_page.h"
#include "report/report_sink.h"
#include "sqlite/sqlite_sink.h"
#include "timeline/timeline_rules.h"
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

struct CommandLine {
    std::string input;   // empty or "-": standard input
    std::string output;  // empty: standard output
    std::vector<std::string> plugin_paths;
    std::string format = "jsonl";
    uint32_t max_id = trace::kDefaultMaxId;
    std::vector<std::string> timeline_paths;
    bool no_timeline = false;
    std::vector<std::string> compare;  // html: the two traces side by side
    json::ConvertOptions options;
    unsigned jobs = 0;  // 0: the default
    size_t chunk_bytes = json::ParallelInput::kDefaultChunkBytes;
};

// -j's value: a whole number of threads in range, said in one message
// whatever is wrong with it.
CLI::Validator jobs_range() {
    const std::string range = "from 1 to " + std::to_string(json::kJobsAtMost);
    return CLI::Validator(
        [range](std::string& value) -> std::string {
            const bool digits = !value.empty() && value.size() <= 3 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const unsigned n = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
            if (n >= 1 && n <= json::kJobsAtMost) return {};
            return "a number of threads " + range + " is needed, not '" + value + "'";
        },
        "1-" + std::to_string(json::kJobsAtMost));
}

// The command line, or the exit status when there is nothing to convert
// (--help, --version, a usage error).
std::optional<int> parse_command_line(int argc, char** argv, CommandLine& cl) {
    CLI::App app{
        "Converts a trace file to JSON through the event plug-ins.\n"
        "Exit status: 0 done, 64 bad usage, 65 malformed trace (the events before\n"
        "the fault are written), 66 input not readable, 69 plug-in not loadable,\n"
        "70 no iterator (out of memory), 73 output not creatable, 74 read or write error,\n"
        "78 timeline description not usable.\n"
        "The chrome format opens as a timeline in Perfetto UI (ui.perfetto.dev) and in\n"
        "speedscope: a process per receiver session, a thread per pipeline stage, slices,\n"
        "counters and packet journeys as the plug-in's timeline description says.\n"
        "The html format is one self-contained page of the pipeline's health; with\n"
        "--compare A B it sets two traces side by side.",
        "qm-json"};
    app.add_option("trace", cl.input, "Trace file; none or '-' reads standard input");
    app.add_option("-o,--output", cl.output, "Write to FILE instead of standard output")->type_name("FILE");
    app.add_option("-f,--format", cl.format,
                   "jsonl: one object per line (default); json: one array; chrome: Trace Event "
                   "Format timeline for Perfetto UI or speedscope; sqlite: an SQLite database (needs -o); "
                   "html: a page of plots that opens offline in a browser")
        ->check(CLI::IsMember({"jsonl", "json", "chrome", "sqlite", "html"}))
        ->type_name("FORMAT");
    app.add_option("--plugin", cl.plugin_paths,
                   "Load this event plug-in (repeatable); default: the castrelay library")
        ->allow_extra_args(false)
        ->type_name("PATH");
    app.add_option("--filter", cl.options.filters, "Keep only events whose name matches (repeatable)")
        ->allow_extra_args(false)
        ->type_name("GLOB");
    app.add_option("--timeline", cl.timeline_paths,
                   "chrome: use this timeline description (repeatable) instead of the ones beside the "
                   "plug-ins")
        ->allow_extra_args(false)
        ->type_name("FILE");
    app.add_option("--compare", cl.compare, "html: overlay the latencies and counters of traces A and B")
        ->expected(2)
        ->type_name("A B");
    app.add_flag("--no-timeline", cl.no_timeline, "chrome: every occurrence as an instant on one track");
    app.add_flag("--flat", cl.options.flat,
                 "jsonl: flat objects with the columns of the SQLite events table and the record's fields "
                 "beside them");
    app.add_flag("--exact-ints-as-strings", cl.options.exact_ints_as_strings,
                 "--flat: integers beyond 2^53 as strings, so that readers with doubles keep every digit");
    app.add_flag("--stats", cl.options.stats,
                 "Print counts, first and last timestamp and rate per event name instead of events");
    app.add_option("--max-id", cl.max_id, "Reject event ids above N")->capture_default_str()->type_name("N");
    app.add_flag("-q,--quiet", cl.options.quiet, "No progress line and no library messages");
    app.add_option("-j,--jobs", cl.jobs,
                   "Convert a trace file on N threads (default: the processors, at most " +
                       std::to_string(json::kDefaultJobsAtMost) +
                       "); standard input is read by one. Output and messages are the same for every N")
        ->check(jobs_range())
        ->type_name("N");
    // Small chunks give the tests many of them; not for users.
    app.add_option("--chunk-bytes", cl.chunk_bytes)->check(CLI::Range(size_t{1}, size_t{1} << 30))->group("");
    app.set_version_flag("--version", std::string("qm-json ") + QM_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? json::kExitOk : json::kExitUsage;
    }
    cl.options.format = cl.format == "json"     ? json::Format::json
                        : cl.format == "chrome" ? json::Format::chrome
                        : cl.format == "sqlite" ? json::Format::sqlite
                        : cl.format == "html"   ? json::Format::html
                                                : json::Format::jsonl;
    if (cl.options.flat && (cl.options.format != json::Format::jsonl || cl.options.stats)) {
        return fail(json::kExitUsage, "--flat goes with --format jsonl only");
    }
    if (cl.options.exact_ints_as_strings && !cl.options.flat) {
        return fail(json::kExitUsage, "--exact-ints-as-strings goes with --flat");
    }
    if (!cl.compare.empty()) {
        if (app.count("--format") == 0) cl.options.format = json::Format::html;
        if (cl.options.format != json::Format::html || !cl.input.empty()) {
            return fail(json::kExitUsage,
                        "--compare A B makes an html page of two traces: no other trace or format");
        }
    }
    if (cl.options.format == json::Format::html && cl.options.stats) {
        return fail(json::kExitUsage, "--format html writes a page: no --stats");
    }
    if (cl.options.format == json::Format::sqlite && (cl.output.empty() || cl.options.stats)) {
        return fail(json::kExitUsage,
                    "--format sqlite writes a database: name it with -o FILE (and no --stats)");
    }
    return std::nullopt;
}

// The named plug-ins, or the castrelay library when none is named.
std::optional<int> load_plugins(const CommandLine& cl, json::PluginSet& plugins) {
    if (cl.plugin_paths.empty() && !plugins.load_default()) {
        return fail(json::kExitUnavailable, plugins.error());
    }
    for (const std::string& path : cl.plugin_paths) {
        if (!plugins.load(path)) return fail(json::kExitUnavailable, plugins.error());
    }
    if (!plugins.has_runtime()) {
        return fail(json::kExitUnavailable, "no plug-in provides qm_buffer_iterator_create");
    }
    return std::nullopt;
}

// The timeline descriptions named, or those shipped beside the plug-ins.
std::optional<int> load_timeline(const CommandLine& cl, const json::PluginSet& plugins,
                                 json::TimelineRules& rules) {
    const bool wanted = cl.options.format == json::Format::chrome ||
                        cl.options.format == json::Format::sqlite ||
                        cl.options.format == json::Format::html || cl.options.flat;
    if (cl.no_timeline || !wanted || cl.options.stats) return std::nullopt;
    const std::vector<std::string> paths =
        cl.timeline_paths.empty() ? plugins.timeline_descriptions() : cl.timeline_paths;
    for (const std::string& path : paths) {
        std::string error;
        if (!rules.load(path, &error)) return fail(json::kExitConfig, "timeline description " + error);
    }
    return std::nullopt;
}

// The trace's bytes: a regular file is mapped; standard input and pipes are
// streamed.
struct Input {
    std::string name;
    trace::MappedFile mapped;
    std::unique_ptr<trace::ByteInput> bytes;
};

std::optional<int> open_input(const CommandLine& cl, Input& in) {
    const bool from_stdin = cl.input.empty() || cl.input == "-";
    in.name = from_stdin ? "<stdin>" : cl.input;
    if (from_stdin) {
        in.bytes = std::make_unique<trace::FdInput>(STDIN_FILENO);
    } else if (in.mapped.open(cl.input)) {
        in.bytes = std::make_unique<trace::MemoryInput>(in.mapped.data(), in.mapped.size());
    } else if (in.mapped.not_mappable()) {
        in.bytes = std::make_unique<trace::FdInput>(in.mapped.fd());
    } else {
        return fail(json::kExitNoInput, "cannot open " + cl.input + ": " + in.mapped.error());
    }
    return std::nullopt;
}

struct Output {
    std::string name;  // for messages
    int fd = STDOUT_FILENO;
};

std::optional<int> open_output(const CommandLine& cl, Output& out) {
    out.name = cl.output.empty() ? "standard output" : cl.output;
    if (cl.output.empty()) return std::nullopt;
    out.fd = ::open(cl.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out.fd < 0) {
        return fail(json::kExitCantCreate, "cannot create " + cl.output + ": " + std::strerror(errno));
    }
    return std::nullopt;
}

// Flushes and closes the output: 0, or the errno of what failed.
int close_output(const Output& out, json::TextBuffer& text) {
    if (!text.flush()) return text.error_number();
    if (out.fd != STDOUT_FILENO && ::close(out.fd) != 0) return errno;
    return 0;
}

// A write error outranks the trace's own fault, which is still reported.
int exit_status(const json::ConvertResult& result, const Output& out, int write_error) {
    if (write_error != 0) {
        if (result.fault != trace::ReadFault::none) {
            std::fprintf(stderr, "qm-json: %s\n", result.error.c_str());
        }
        return fail(json::kExitIoError, "cannot write " + out.name + ": " + std::strerror(write_error));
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

// A mapped trace file with more than one thread to convert it.
std::optional<json::ParallelInput> parallel_input(const CommandLine& cl, const Input& in) {
    const unsigned jobs = cl.jobs != 0 ? cl.jobs : json::default_jobs();
    if (jobs < 2 || in.mapped.data() == nullptr) return std::nullopt;
    json::ParallelInput p;
    p.trace = std::span(in.mapped.data(), in.mapped.size());
    p.max_id = cl.max_id;
    p.jobs = jobs;
    p.chunk_bytes = cl.chunk_bytes;
    p.drop_behind = true;
    return p;
}

// The database is built under a temporary name beside the target and takes
// the target's name only when complete, or when the trace ended in a fault
// (then it holds everything before the fault and says so in its meta table).
int convert_to_database(const CommandLine& cl, const json::PluginSet& plugins, Input& in) {
    std::string temp = cl.output + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return fail(json::kExitCantCreate, "cannot create " + cl.output + ": " + std::strerror(errno));
    }
    // mkstemp makes the file private; give it the mode any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    trace::TraceReader reader(*in.bytes, in.name, cl.max_id);
    json::ConvertOptions options = cl.options;
    options.progress = !options.quiet && json::Progress::wanted(in.bytes->size_hint());
    json::ConvertResult result;
    bool written = false;
    std::string error;
    {
        json::SqliteSink sink(temp, options.timeline, in.name);
        const auto parallel = parallel_input(cl, in);
        result = parallel ? json::convert_parallel(plugins, *parallel, in.name, sink, options)
                          : json::convert(plugins, reader, in.name, sink, options);
        written = sink.close(result.fault == trace::ReadFault::none ? std::string() : result.error);
        error = sink.error();
    }
    const bool keep = written && !result.no_iterator && result.fault != trace::ReadFault::io;
    if (keep && ::rename(temp.c_str(), cl.output.c_str()) != 0) {
        error = std::strerror(errno);
        written = false;
    }
    if (!keep || !written) ::unlink(temp.c_str());
    if (!written) {
        if (result.fault != trace::ReadFault::none)
            std::fprintf(stderr, "qm-json: %s\n", result.error.c_str());
        return fail(json::kExitIoError, "cannot write " + cl.output + ": " + error);
    }
    return exit_status(result, Output{cl.output}, 0);
}

// The page is written once every trace has streamed through: one, or two
// side by side. A trace that ends in a fault is shown up to the fault, and
// says so.
int convert_to_report(const CommandLine& cl, const json::PluginSet& plugins) {
    const std::vector<std::string> inputs =
        cl.compare.empty() ? std::vector<std::string>{cl.input} : cl.compare;
    Output out;
    if (const auto failed = open_output(cl, out)) return *failed;
    std::vector<json::report::TraceReport> reports;
    std::vector<json::ConvertResult> results;
    for (const std::string& path : inputs) {
        CommandLine one = cl;
        one.input = path;
        Input in;
        if (const auto failed = open_input(one, in)) return *failed;
        trace::TraceReader reader(*in.bytes, in.name, cl.max_id);
        json::ConvertOptions options = cl.options;
        options.progress = !options.quiet && json::Progress::wanted(in.bytes->size_hint());
        json::report::ReportSink sink(options.timeline, in.name);
        const auto parallel = parallel_input(one, in);
        results.push_back(parallel ? json::convert_parallel(plugins, *parallel, in.name, sink, options)
                                   : json::convert(plugins, reader, in.name, sink, options));
        reports.push_back(
            sink.take(results.back().fault == trace::ReadFault::none ? "" : results.back().error));
    }
    std::vector<const json::report::TraceReport*> traces;
    for (const auto& r : reports) traces.push_back(&r);
    json::TextBuffer text = json::TextBuffer::to_fd(out.fd);
    json::report::write_page(text, traces, std::string("qm-json ") + QM_VERSION);
    const int write_error = close_output(out, text);
    int status = json::kExitOk;
    for (const json::ConvertResult& result : results) {
        const int s = exit_status(result, out, write_error);
        if (status == json::kExitOk) status = s;
        if (write_error != 0) break;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    if (const auto done = parse_command_line(argc, argv, cl)) return *done;

    json::PluginSet plugins;
    if (const auto failed = load_plugins(cl, plugins)) return *failed;
    json::TimelineRules timeline;
    if (const auto failed = load_timeline(cl, plugins, timeline)) return *failed;
    if (!timeline.events.empty()) cl.options.timeline = &timeline;

    if (cl.options.format == json::Format::html) return convert_to_report(cl, plugins);
    Input in;
    if (const auto failed = open_input(cl, in)) return *failed;
    if (cl.options.format == json::Format::sqlite) return convert_to_database(cl, plugins, in);

    Output out;
    if (const auto failed = open_output(cl, out)) return *failed;

    trace::TraceReader reader(*in.bytes, in.name, cl.max_id);
    cl.options.progress = !cl.options.quiet && json::Progress::wanted(in.bytes->size_hint());
    json::TextBuffer text = json::TextBuffer::to_fd(out.fd);
    json::ConvertResult result;
    int write_error = 0;
    if (const auto parallel = parallel_input(cl, in)) {
        const json::ParallelResult r =
            json::convert_parallel(plugins, *parallel, in.name, out.fd, cl.options);
        result = r.result;
        write_error = r.write_error;
    } else {
        result = json::convert(plugins, reader, in.name, text, cl.options);
    }
    const int close_error = close_output(out, text);
    return exit_status(result, out, write_error != 0 ? write_error : close_error);
}
