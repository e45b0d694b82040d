// qm-json: converts a trace file to JSON through the event plug-ins.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "byte_input.h"
#include "cli_errors.h"
#include "converter.h"
#include "exit_codes.h"
#include "id_memory.h"
#include "mapped_file.h"
#include "number_option.h"
#include "output_file.h"
#include "parallel/job_count.h"
#include "parallel/parallel_converter.h"
#include "plugin_set.h"
#include "progress.h"
#include "report/report_page.h"
#include "report/report_sink.h"
#include "same_file.h"
#include "sqlite/sqlite_sink.h"
#include "terminal_text.h"
#include "timeline/timeline_rules.h"
#include "trace_reader.h"

#ifndef QM_VERSION
// Taken when the build defines no version; --version and the html page both show it.
#define QM_VERSION "0.0.0"
#endif

namespace {

using namespace qm;

// Messages quote the trace's names and paths: made terminal-safe.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "qm-json: %s\n", tools::terminal_safe(message).c_str());
    // Handed back unchanged, so that callers can report and return in one statement. A caller that
    // wants only the message passes 0 and ignores the result.
    return code;
}

// What the options are parsed into. Rules that span several options are checked at the end of
// parse_command_line, and main sets options.timeline later, once the descriptions are loaded.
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
            // Digits and length are checked before std::stoul, so it cannot throw: "", "-2" and
            // "99999999999" all become 0 and fail the range test, while "007" passes as 7.
            const bool digits = !value.empty() && value.size() <= 3 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const unsigned n = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
            // An empty string tells CLI11 that the value is accepted; any other text is the error
            // it shows.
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
        "--compare A B it sets two traces side by side.\n"
        "With -o the output is written beside FILE and takes its name only when complete\n"
        "(or, for 65, with the events before the fault); on other failures FILE stays as it was.",
        "qm-json"};
    app.add_option("trace", cl.input, "Trace file; none or '-' reads standard input");
    app.add_option("-o,--output", cl.output, "Write to FILE instead of standard output")->type_name("FILE");
    app.add_option("-f,--format", cl.format,
                   "jsonl: one object per line (default); json: one array; chrome: Trace Event "
                   "Format timeline for Perfetto UI or speedscope; sqlite: an SQLite database (needs -o); "
                   "html: a page of plots that opens offline in a browser")
        ->check(CLI::IsMember({"jsonl", "json", "chrome", "sqlite", "html"}))
        ->type_name("FORMAT");
    // Without allow_extra_args(false) a vector option would go on taking values, and in "--plugin
    // P TRACE" the trace would be read as a second plug-in.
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
    // Asked once, so that the help text and the check quote the same bound.
    const uint32_t max_id_limit = json::highest_affordable_id();
    app.add_option("--max-id", cl.max_id,
                   "Reject event ids above N. The iterator keeps 16 bytes per id up to the highest id "
                   "seen, so N = 100000000 may take 1.6 GB; N may be at most " +
                       std::to_string(max_id_limit) + ", what half of this machine's memory holds")
        ->check(tools::UnsignedIn(0, max_id_limit))
        ->capture_default_str()
        ->type_name("N");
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
        return tools::finish_parse(app, e, "qm-json");
    }
    // The IsMember check has already limited the name to five values, so the last arm stands for
    // jsonl alone.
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
        // cl.format holds "jsonl" whether it was typed or is the default, so the count tells them
        // apart: "--compare A B" alone becomes html, while "-f jsonl --compare A B" is refused
        // below.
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
    // An empty optional means go on, here and in the helpers below; a value is the exit status to
    // return at once.
    return std::nullopt;
}

// The named plug-ins, or the castrelay library when none is named.
std::optional<int> load_plugins(const CommandLine& cl, json::PluginSet& plugins) {
    // The default is tried only when no plug-in is named, so --plugin replaces it rather than
    // adding to it.
    if (cl.plugin_paths.empty() && !plugins.load_default()) {
        return fail(json::kExitUnavailable, plugins.error());
    }
    for (const std::string& path : cl.plugin_paths) {
        if (!plugins.load(path)) return fail(json::kExitUnavailable, plugins.error());
    }
    // Each plug-in may have loaded and still none offer the iterator that reading needs; this is
    // settled before any input or output is opened.
    if (!plugins.has_runtime()) {
        return fail(json::kExitUnavailable, "no plug-in provides qm_buffer_iterator_create");
    }
    return std::nullopt;
}

// The timeline descriptions named, or those shipped beside the plug-ins.
std::optional<int> load_timeline(const CommandLine& cl, const json::PluginSet& plugins,
                                 json::TimelineRules& rules) {
    // Plain jsonl and json do not load descriptions, so an unusable one beside a plug-in cannot
    // stop them.
    const bool wanted = cl.options.format == json::Format::chrome ||
                        cl.options.format == json::Format::sqlite ||
                        cl.options.format == json::Format::html || cl.options.flat;
    // --no-timeline wins even when --timeline names a file: the rules stay empty and main then
    // leaves options.timeline alone.
    if (cl.no_timeline || !wanted || cl.options.stats) return std::nullopt;
    const std::vector<std::string> paths =
        cl.timeline_paths.empty() ? plugins.timeline_descriptions() : cl.timeline_paths;
    // All paths are loaded into the same rules object in the order given, and the first that fails
    // ends the run.
    for (const std::string& path : paths) {
        std::string error;
        if (!rules.load(path, &error)) return fail(json::kExitConfig, "timeline description " + error);
    }
    return std::nullopt;
}

// The trace's bytes: a regular file is mapped; standard input and pipes are
// streamed.
struct Input {
    // Used in messages, so it is "<stdin>" when there is no path.
    std::string name;
    trace::MappedFile mapped;
    // Declared after mapped and therefore destroyed before it, since it may be built on that
    // mapping or its descriptor.
    std::unique_ptr<trace::ByteInput> bytes;
    bool from_stdin = false;
    // The descriptor that open_output compares with the target; mapped is never opened for
    // standard input.
    int fd() const { return from_stdin ? STDIN_FILENO : mapped.fd(); }
};

std::optional<int> open_input(const CommandLine& cl, Input& in) {
    in.from_stdin = cl.input.empty() || cl.input == "-";
    in.name = in.from_stdin ? "<stdin>" : cl.input;
    if (in.from_stdin) {
        in.bytes = std::make_unique<trace::FdInput>(STDIN_FILENO);
    } else if (in.mapped.open(cl.input)) {
        in.bytes = std::make_unique<trace::MappedInput>(in.mapped);
    } else if (in.mapped.not_mappable()) {
        // A path such as a named pipe: it was not mapped, but its descriptor can be read, so it is
        // streamed as standard input is.
        in.bytes = std::make_unique<trace::FdInput>(in.mapped.fd());
    } else {
        return fail(json::kExitNoInput, "cannot open " + cl.input + ": " + in.mapped.error());
    }
    return std::nullopt;
}

// The output, refused when it is the input: writing over the input would
// destroy it before it is read.
std::optional<int> open_output(const CommandLine& cl, const std::vector<const Input*>& inputs,
                               tools::OutputFile& out) {
    // Every input is checked before the output is opened, because with --compare either of the two
    // traces might be the target.
    for (const Input* in : inputs) {
        // An empty output path stands for standard output, which the shell may have redirected to
        // the trace itself.
        if (tools::is_input_file(in->fd(), cl.output)) {
            return fail(json::kExitUsage, "will not write " +
                                              (cl.output.empty() ? "standard output" : cl.output) +
                                              ": it is the input");
        }
    }
    if (!out.open(cl.output)) return fail(json::kExitCantCreate, out.error());
    return std::nullopt;
}

// How a run ends. The output takes the target's name only when it is
// complete, or when it holds every event before a fault in the trace; else
// an existing target is left as it was. A write error (write_error, an errno)
// outranks the trace's own fault, which is still reported.
int finish(const json::ConvertResult& result, tools::OutputFile& out, int write_error) {
    // A format fault passes this test: the events before it are committed, and the exit status
    // still tells of the fault.
    const bool keep = write_error == 0 && !result.no_iterator && result.fault != trace::ReadFault::io;
    if (keep && !out.commit()) {
        // Only the message is wanted here; the status returned is that of the failed commit.
        if (result.fault != trace::ReadFault::none) fail(0, result.error);
        return fail(json::kExitIoError, out.error());
    }
    // Whatever discard has to say is added to the error message after a semicolon; when the output
    // was kept there is nothing to add.
    const std::string kept = keep ? "" : out.discard();
    const std::string note = kept.empty() ? "" : "; " + kept;
    // Several failures can come together, and the order of these tests decides the status: the
    // write error first, then the missing iterator, then the trace's fault.
    if (write_error != 0) {
        if (result.fault != trace::ReadFault::none) fail(0, result.error);
        return fail(json::kExitIoError,
                    "cannot write " + out.name() + ": " + std::strerror(write_error) + note);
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

// A mapped file that shrank under the threads that read it is a read error,
// as it is for one pass (whose input checks it itself).
void check_mapping(const Input& in, json::ConvertResult& result) {
    // A read error already found keeps its own message, and an input that was streamed has no
    // mapping to check.
    if (result.fault == trace::ReadFault::io || in.mapped.data() == nullptr) return;
    uint64_t now = 0;
    // Asked first because it also gives the new size for the message; a fault noted without a
    // visible change of size gets the wording without a number.
    const bool shrunk = in.mapped.shrunk(&now);
    if (!shrunk && !in.mapped.faulted()) return;
    // This replaces a format fault too, since bytes that vanished can look like a malformed trace.
    // As a read error it makes finish discard the output instead of committing it.
    result.fault = trace::ReadFault::io;
    result.error = in.name + ": read error: " +
                   (shrunk ? "the file was cut to " + std::to_string(now) + " bytes while it was read"
                           : std::string("the file was cut short while it was read"));
}

// A mapped trace file with more than one thread to convert it.
std::optional<json::ParallelInput> parallel_input(const CommandLine& cl, const Input& in) {
    const unsigned jobs = cl.jobs != 0 ? cl.jobs : json::default_jobs();
    // Threads need the whole trace in memory, so streamed input and a single job return nothing
    // here and the caller converts in one pass.
    if (jobs < 2 || in.mapped.data() == nullptr) return std::nullopt;
    json::ParallelInput p;
    // The span only borrows the mapping, so the Input must stay open until the conversion has
    // returned.
    p.trace = std::span(in.mapped.data(), in.mapped.size());
    p.max_id = cl.max_id;
    p.jobs = jobs;
    p.chunk_bytes = cl.chunk_bytes;
    p.drop_behind = true;
    return p;
}

// The database is built beside the target (with a second file while it is
// written) and takes the target's name as any output does.
int convert_to_database(const CommandLine& cl, const json::PluginSet& plugins, Input& in) {
    tools::OutputFile out;
    if (const auto failed = open_output(cl, {&in}, out)) return *failed;
    // The database has to be built in a file other than the target. An empty path, or the target's
    // own, shows that there is none, so the run stops before the sink is made.
    if (out.path().empty() || out.path() == cl.output) {
        out.discard();
        return fail(json::kExitCantCreate,
                    "cannot create " + cl.output + ": a database needs a regular file");
    }
    const std::string side = out.path() + ".side";
    // Registered before the sink is made, so that the second file is already known on every later
    // way out.
    out.remove_with(side);
    trace::TraceReader reader(*in.bytes, in.name, cl.max_id);
    json::ConvertOptions options = cl.options;
    options.progress = !options.quiet && json::Progress::wanted(in.bytes->size_hint());
    json::ConvertResult result;
    bool written = false;
    std::string error;
    {
        // The sink lives only inside this block, so it is destroyed before the file is committed
        // or discarded below. What is needed from it, written and error, is copied out first.
        json::SqliteSink sink(out.path(), options.timeline, in.name);
        const auto parallel = parallel_input(cl, in);
        if (parallel) {
            result = json::convert_parallel(plugins, *parallel, in.name, sink, options);
            // Must come before close, which is given the fault's text: a file cut short while it
            // was read would otherwise be recorded as complete.
            check_mapping(in, result);
        } else {
            result = json::convert(plugins, reader, in.name, sink, options);
        }
        // An empty text says that the trace was read to its end.
        written = sink.close(result.fault == trace::ReadFault::none ? std::string() : result.error);
        error = sink.error();
    }
    // A failed database is discarded whatever the trace was like; the trace's own fault is printed
    // first, but the status is that of the write error.
    if (!written) {
        const std::string kept = out.discard();
        if (result.fault != trace::ReadFault::none) fail(0, result.error);
        return fail(json::kExitIoError,
                    "cannot write " + cl.output + ": " + error + (kept.empty() ? "" : "; " + kept));
    }
    // Write errors were dealt with above, so only the trace's result is left to decide the ending.
    return finish(result, out, 0);
}

// The page is written once every trace has streamed through: one, or two
// side by side. A trace that ends in a fault is shown up to the fault, and
// says so.
int convert_to_report(const CommandLine& cl, const json::PluginSet& plugins) {
    // Without --compare the single path may be empty, which open_input takes as standard input.
    const std::vector<std::string> paths =
        cl.compare.empty() ? std::vector<std::string>{cl.input} : cl.compare;
    // Held by pointer so that each Input keeps its address while the vector grows; opened and the
    // byte inputs refer to them.
    std::vector<std::unique_ptr<Input>> inputs;
    std::vector<const Input*> opened;
    for (const std::string& path : paths) {
        // open_input and parallel_input look at a whole command line, so each trace gets a copy
        // with its own path as the input.
        CommandLine one = cl;
        one.input = path;
        inputs.push_back(std::make_unique<Input>());
        // All traces are opened before the output, so a second trace that cannot be opened ends
        // the run before an output exists.
        if (const auto failed = open_input(one, *inputs.back())) return *failed;
        opened.push_back(inputs.back().get());
    }
    tools::OutputFile out;
    if (const auto failed = open_output(cl, opened, out)) return *failed;
    std::vector<json::report::TraceReport> reports;
    std::vector<json::ConvertResult> results;
    for (size_t i = 0; i < paths.size(); ++i) {
        CommandLine one = cl;
        one.input = paths[i];
        Input& in = *inputs[i];
        trace::TraceReader reader(*in.bytes, in.name, cl.max_id);
        json::ConvertOptions options = cl.options;
        options.progress = !options.quiet && json::Progress::wanted(in.bytes->size_hint());
        json::report::ReportSink sink(options.timeline, in.name);
        const auto parallel = parallel_input(one, in);
        results.push_back(parallel ? json::convert_parallel(plugins, *parallel, in.name, sink, options)
                                   : json::convert(plugins, reader, in.name, sink, options));
        // Has to precede sink.take, so that a file cut short is named in the report as well as in
        // the exit status.
        if (parallel) check_mapping(in, results.back());
        reports.push_back(
            sink.take(results.back().fault == trace::ReadFault::none ? "" : results.back().error));
    }
    std::vector<const json::report::TraceReport*> traces;
    // Pointers into reports are taken only now that it has stopped growing, as a reallocation
    // would leave them dangling.
    for (const auto& r : reports) traces.push_back(&r);
    json::TextBuffer text = json::TextBuffer::to_fd(out.fd());
    json::report::write_page(text, traces, std::string("qm-json ") + QM_VERSION);
    // The flush pushes out what is still buffered, so its result is needed before finish may
    // commit the page.
    const int write_error = text.flush() ? 0 : text.error_number();
    // The page is kept as a whole, with what each trace gave: the first
    // trace's fault, if any, decides how it ends.
    json::ConvertResult combined = results.front();
    // Moves on only while the result held is clean: from none and format it ends on the second,
    // from format and none it stays with the first.
    for (const json::ConvertResult& r : results) {
        if (combined.fault == trace::ReadFault::none && !combined.no_iterator) combined = r;
    }
    const int status = finish(combined, out, write_error);
    for (size_t i = 0; i < results.size() && write_error == 0; ++i) {
        // The other trace's fault is said too.
        if (&results[i] != &combined && results[i].fault != trace::ReadFault::none &&
            results[i].error != combined.error) {
            // Prints only, as the status has been settled by finish; a message equal to the one in
            // combined is not repeated.
            fail(0, results[i].error);
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    // The value may be 0, as after --help, so it is the presence of a status that ends the run,
    // not its being an error.
    if (const auto done = parse_command_line(argc, argv, cl)) return *done;

    // Declared before the rules, the reader and the results, and so destroyed after them.
    json::PluginSet plugins;
    if (const auto failed = load_plugins(cl, plugins)) return *failed;
    json::TimelineRules timeline;
    if (const auto failed = load_timeline(cl, plugins, timeline)) return *failed;
    // Points at a local of main, which outlives every conversion started below. With no events
    // loaded the pointer is not set.
    if (!timeline.events.empty()) cl.options.timeline = &timeline;

    // Leaves before open_input, because the report opens its one or two traces itself.
    if (cl.options.format == json::Format::html) return convert_to_report(cl, plugins);
    Input in;
    if (const auto failed = open_input(cl, in)) return *failed;
    // Leaves before an output is opened here: the database is written by path, and
    // convert_to_database opens and checks its own.
    if (cl.options.format == json::Format::sqlite) return convert_to_database(cl, plugins, in);

    tools::OutputFile out;
    if (const auto failed = open_output(cl, {&in}, out)) return *failed;

    trace::TraceReader reader(*in.bytes, in.name, cl.max_id);
    cl.options.progress = !cl.options.quiet && json::Progress::wanted(in.bytes->size_hint());
    json::TextBuffer text = json::TextBuffer::to_fd(out.fd());
    // Once a write has failed, decoding further is wasted work.
    reader.stop_when([&text] { return text.failed(); });
    json::ConvertResult result;
    int write_error = 0;
    // This conversion writes to the descriptor itself instead of through text, and so brings back
    // a write error of its own.
    if (auto parallel = parallel_input(cl, in)) {
        parallel->should_stop = [&text] { return text.failed(); };
        const json::ParallelResult r =
            json::convert_parallel(plugins, *parallel, in.name, out.fd(), cl.options);
        result = r.result;
        write_error = r.write_error;
        // Runs after the threads are done and before finish, which decides by the fault whether
        // the output is kept.
        check_mapping(in, result);
    } else {
        result = json::convert(plugins, reader, in.name, text, cl.options);
    }
    // The flush comes first in the condition, so it runs in either case, while an error the
    // parallel run reported is not overwritten. It must precede finish, which would otherwise
    // commit a file whose last bytes are still in the buffer.
    if (!text.flush() && write_error == 0) write_error = text.error_number();
    return finish(result, out, write_error);
}
