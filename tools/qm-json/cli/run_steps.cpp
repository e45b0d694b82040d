/*
 * Takes a run from its command line to its exit status, around the conversion itself: plug-ins,
 * then timeline rules, then the output, and afterwards the choice to keep or drop what was
 * written. The two loaders add what they read to cl.read_files, and open_output checks its target
 * against that list, so it has to run after them. A loader says its failure at once and returns
 * the status, with nullopt meaning the run goes on. open_output and settle instead return an
 * Outcome, whose messages wait for say.
 */
#include "qm-json/cli/run_steps.h"

#include <sys/stat.h>

#include "common/same_file.h"
#include "qm-json/cli/exit_codes.h"
#include "qm-json/cli/messages.h"
#include "qm-json/cli/version.h"

namespace qm::json::cli {

std::optional<int> load_plugins(CommandLine& cl, engine::PluginSet& plugins) {
    if (cl.plugin_paths.empty() && !plugins.load_default()) {
        return fail(kExitUnavailable, plugins.error());
    }
    for (const std::string& path : cl.plugin_paths) {
        if (!plugins.load(path)) return fail(kExitUnavailable, plugins.error());
    }
    // Plug-ins can load well and still bring no iterator factory, so this is asked once, after the
    // last of them, and any one of them may supply it.
    if (!plugins.has_runtime()) {
        return fail(kExitUnavailable, "no plug-in provides qm_buffer_iterator_create");
    }
    // Taken from the set and not from cl.plugin_paths, which is empty when the default library was
    // used.
    for (const std::string& path : plugins.paths()) cl.read_files.push_back({path, "the plug-in"});
    return std::nullopt;
}

// Needs the plug-ins loaded first, since they supply the descriptions when none is named. All
// files add to the one rules object, and the first that does not load ends the run.
std::optional<int> load_timeline(CommandLine& cl, const engine::PluginSet& plugins,
                                 records::TimelineRules& rules) {
    if (cl.no_timeline || !cl.format->wants_timeline) return std::nullopt;
    const std::vector<std::string> paths =
        cl.timeline_paths.empty() ? plugins.timeline_descriptions() : cl.timeline_paths;
    for (const std::string& path : paths) {
        std::string error;
        if (!rules.load(path, &error)) return fail(kExitConfig, "timeline description " + error);
        cl.read_files.push_back({path, "the timeline description"});
    }
    return std::nullopt;
}

// Each check that can be made on the target's name comes before out.open, so a target refused
// there has not been touched. On nullopt, out is open and the caller must end it, as settle does.
std::optional<Outcome> open_output(const CommandLine& cl, const std::string& target,
                                   const std::vector<std::unique_ptr<Input>>& inputs,
                                   tools::OutputFile& out) {
    const std::string named = target.empty() ? "standard output" : target;
    // Traces are compared by open descriptor, which also covers standard input redirected from a
    // file.
    for (const auto& in : inputs) {
        if (tools::is_input_file(in->fd(), target)) {
            return Outcome{kExitUsage, {"will not write " + named + ": it is the input"}};
        }
    }
    for (const ReadFile& file : cl.read_files) {
        if (tools::is_input_file(file.path, target)) {
            return Outcome{kExitUsage,
                           {"will not write " + named + ": it is " + file.what + " " + file.path}};
        }
    }
    // A format with an output of its own (a database, a page written once
    // the traces are read) needs a regular file to build it beside: a FIFO
    // would hold the run before it starts, a device would take nothing of
    // the work done.
    const formats::FormatRow& row = *cl.format;
    // stat follows links, so a link to a regular file passes. A target that does not exist yet
    // fails stat and passes too, as open will create it.
    struct stat st {};
    if (row.output != nullptr && !target.empty() && target != "-" && ::stat(target.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode)) {
        return Outcome{kExitCantCreate,
                       {"cannot create " + target + ": " + std::string(row.name) +
                        (row.needs_file ? " needs a regular file"
                                        : " needs a regular file (or standard output, without -o)")}};
    }
    if (!out.open(target)) return Outcome{kExitCantCreate, {out.error()}};
    // Status 0: these are notices, and the run goes on.
    for (const std::string& left : out.leftovers_removed()) {
        fail(0, "removed " + left + ", a temporary that an earlier run on " + target + " left behind");
    }
    // Known only after opening: an empty path, or the target itself, means there is no separate
    // file to build in. As out is already open, it is discarded before the refusal.
    if (cl.format->needs_file && (out.path().empty() || out.path() == target)) {
        out.discard();
        return Outcome{
            kExitCantCreate,
            {"cannot create " + target + ": " + std::string(cl.format->name) + " needs a regular file"}};
    }
    return std::nullopt;
}

// The trace's own fault is left out of this answer. settle weighs it apart, because output cut
// short by a format fault is still kept.
bool converted(const engine::ConvertResult& r) {
    return !r.no_iterator && r.unbound_ids == 0 && !r.out_of_memory;
}

formats::Settings settings_for(const CommandLine& cl, size_t traces) {
    formats::Settings settings;
    settings.timeline = cl.options.timeline;
    settings.exact_ints_as_strings = cl.exact_ints_as_strings;
    settings.generator = kToolVersion;
    settings.content_options = content_options(cl);
    settings.sqlite_json = cl.sqlite_json;
    settings.checks = cl.checks;
    settings.traces = traces;
    return settings;
}

// Commits or discards first, then reports one status by rank: write error, failed commit, missing
// iterator, unbound ids, memory, and last the trace's fault. For example, a format fault after 10
// good events commits those 10 and returns kExitDataError, while an io fault at the same place
// discards them and returns kExitIoError.
Outcome settle(const engine::ConvertResult& result, tools::OutputFile& out, const std::string& write_error) {
    Outcome o;
    // Messages pushed before this call stay in front, so a trace fault can be said ahead of the
    // error that sets the status.
    const auto end = [&o](int status, std::string message) {
        o.messages.push_back(std::move(message));
        o.status = status;
        return o;
    };
    const bool keep = write_error.empty() && converted(result) && result.fault != trace::ReadFault::io;
    // commit is reached only when keep holds. If it fails, the function returns here without
    // calling discard.
    if (keep && !out.commit()) {
        if (result.fault != trace::ReadFault::none) o.messages.push_back(result.error);
        return end(kExitIoError, out.error());
    }
    const std::string kept = keep ? "" : out.discard();
    const std::string note = kept.empty() ? "" : "; " + kept;
    if (!write_error.empty()) {
        if (result.fault != trace::ReadFault::none) o.messages.push_back(result.error);
        return end(kExitIoError, "cannot write " + out.name() + ": " + write_error + note);
    }
    if (result.no_iterator) {
        return end(kExitSoftware, "the plug-in could not create an iterator (out of memory)" + note);
    }
    if (result.unbound_ids > 0) {
        // Their occurrences would read as of ids never announced.
        return end(kExitSoftware, "the plug-in ran out of memory binding event ids (" +
                                      std::to_string(result.unbound_ids) +
                                      "), so the output would lack their names" + note);
    }
    if (result.out_of_memory) {
        return end(kExitSoftware,
                   "out of memory converting on several threads; fewer threads (-j) need less" + note);
    }
    switch (result.fault) {
        case trace::ReadFault::none:
            return o;
        case trace::ReadFault::format:
            // No note is needed: a format fault that gets this far was committed, so note is
            // empty.
            return end(kExitDataError, result.error);
        case trace::ReadFault::io:
            return end(kExitIoError, result.error + note);
    }
    return o;
}

int say(const Outcome& outcome) {
    for (const std::string& m : outcome.messages) fail(0, m);
    return outcome.status;
}

}  // namespace qm::json::cli
