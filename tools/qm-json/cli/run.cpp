#include "qm-json/cli/run.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "qm-json/cli/exit_codes.h"
#include "qm-json/cli/filter_check.h"
#include "qm-json/cli/id_memory.h"
#include "qm-json/cli/messages.h"
#include "qm-json/cli/run_many.h"
#include "qm-json/cli/run_steps.h"
#include "qm-json/cli/trace_inputs.h"
#include "qm-json/engine/converter.h"
#include "qm-json/engine/parallel/job_count.h"
#include "qm-json/engine/parallel/parallel_converter.h"
#include "qm-json/engine/plugin_set.h"
#include "qm-json/engine/progress.h"
#include "qm-json/formats/registry.h"
#include "qm-json/records/timeline_rules.h"
#include "trace_file/trace_reader.h"

namespace qm::json::cli {

namespace {

using formats::FormatRow;

// A mapped file that shrank under the threads that read it is a read error,
// as it is for one pass (whose input checks it itself).
void check_mapping(const Input& in, engine::ConvertResult& result) {
    if (result.fault == trace::ReadFault::io || in.mapped.data() == nullptr) return;
    uint64_t now = 0;
    const bool shrunk = in.mapped.shrunk(&now);
    if (!shrunk && !in.mapped.faulted()) return;
    result.fault = trace::ReadFault::io;
    result.error = in.name + ": read error: " +
                   (shrunk ? "the file was cut to " + std::to_string(now) + " bytes while it was read"
                           : std::string("the file was cut short while it was read"));
}

// A mapped trace file with more than one thread to convert it.
std::optional<engine::ParallelInput> parallel_input(const CommandLine& cl, const Input& in) {
    const unsigned jobs = cl.jobs != 0 ? cl.jobs : engine::default_jobs();
    if (jobs < 2 || in.mapped.data() == nullptr) return std::nullopt;
    engine::ParallelInput p;
    p.trace = std::span(in.mapped.data(), in.mapped.size());
    p.max_id = cl.max_id;
    p.jobs = jobs;
    p.chunk_bytes = cl.chunk_bytes;
    p.drop_behind = true;
    p.id_map_budget = id_map_budget();
    return p;
}

// One trace into the output: in one pass, or on several threads where the
// trace is a mapped file. write_error is set when the threads' own writes
// (a framed format's chunks) failed.
engine::ConvertResult convert_one(const CommandLine& cl, const engine::PluginSet& plugins, Input& in, int fd,
                                  formats::Output& output, const formats::Settings& settings,
                                  std::string& write_error) {
    engine::ConvertOptions options = cl.options;
    options.progress = !options.quiet && engine::Progress::wanted(in.bytes->size_hint());
    engine::EventSink& sink = output.start_trace(in.file);
    engine::ConvertResult result;
    if (auto parallel = parallel_input(cl, in)) {
        // Once a write has failed, converting further is wasted work.
        parallel->should_stop = [&output] { return output.failed(); };
        const FormatRow& row = *cl.format;
        if (row.framing) {
            const engine::ParallelResult r =
                engine::convert_parallel(plugins, *parallel, in.name, fd, row.shape(settings), options);
            result = r.result;
            if (r.write_error != 0) write_error = std::strerror(r.write_error);
        } else {
            result = engine::convert_parallel(plugins, *parallel, in.name, sink, options, row.reads_records);
        }
        check_mapping(in, result);
    } else {
        trace::TraceReader reader(*in.bytes, in.name, cl.max_id);
        reader.stop_when([&output] { return output.failed(); });
        result = engine::convert(plugins, reader, in.name, sink, options);
    }
    output.end_trace(in.file, result.fault == trace::ReadFault::none ? std::string() : result.error);
    return result;
}

// One trace, or the two of --compare, into one output.
int run_one(CommandLine& cl, const engine::PluginSet& plugins, const std::vector<std::string>& paths) {
    std::vector<std::unique_ptr<Input>> inputs;
    for (const std::string& path : paths) {
        inputs.push_back(std::make_unique<Input>());
        if (const auto failed = open_input(path, inputs.size() - 1, *inputs.back())) return *failed;
    }
    tools::OutputFile out;
    if (const auto failed = open_output(cl, cl.output, inputs, out)) return say(*failed);

    const formats::Settings settings = settings_for(cl, inputs.size());
    const std::unique_ptr<formats::Output> output = cl.format->make_output(out, settings);

    std::vector<engine::ConvertResult> results;
    std::string write_error;
    for (const auto& in : inputs) {
        results.push_back(convert_one(cl, plugins, *in, out.fd(), *output, settings, write_error));
        if (!write_error.empty()) break;
    }
    if (!output->finish() && write_error.empty()) write_error = output->error();

    // The output is kept as a whole, with what each trace gave: the first
    // trace's fault, if any, decides how it ends, and the others' are said
    // too.
    engine::ConvertResult combined = results.front();
    for (const engine::ConvertResult& r : results) {
        if (combined.fault == trace::ReadFault::none && converted(combined)) combined = r;
    }
    int status = say(settle(combined, out, write_error));
    for (size_t i = 0; i < results.size() && write_error.empty(); ++i) {
        if (&results[i] != &combined && results[i].fault != trace::ReadFault::none &&
            results[i].error != combined.error) {
            fail(0, results[i].error);
        }
    }
    // A check that failed decides the status only when nothing worse did.
    const std::vector<std::string> failed_checks =
        write_error.empty() ? output->failed_checks() : std::vector<std::string>{};
    for (const std::string& f : failed_checks) fail(0, f);
    if (status == kExitOk && !failed_checks.empty()) status = kExitCheckFailed;
    return status;
}

}  // namespace

int run(CommandLine& cl) {
    // A file past the size limit (ulimit -f) is a failed write, said and
    // cleaned up as a full disk is, not the end of the process.
    std::signal(SIGXFSZ, SIG_IGN);
    engine::PluginSet plugins;
    if (const auto failed = load_plugins(cl, plugins)) return *failed;
    records::TimelineRules timeline;
    if (const auto failed = load_timeline(cl, plugins, timeline)) return *failed;
    if (!timeline.events.empty()) cl.options.timeline = &timeline;
    if (const auto failed = check_filters(cl, plugins)) return *failed;

    if (cl.compare) return run_one(cl, plugins, cl.inputs);
    std::vector<std::string> paths;
    bool many = false;
    if (const auto failed = expand_traces(cl.inputs, paths, &many)) return *failed;
    return many ? run_many(cl, plugins, paths) : run_one(cl, plugins, paths);
}

}  // namespace qm::json::cli
