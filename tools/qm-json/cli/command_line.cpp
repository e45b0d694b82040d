/*
 * Turns the arguments into a CommandLine, or into an exit status when the run must end here. CLI11
 * checks single values while parsing; what depends on several options, such as format flags,
 * option scopes and --compare, is checked afterwards, once the format is known. The table of
 * formats feeds the help text, the accepted --format names and the scope checks, so these follow a
 * change to its rows. content_options works on the filled CommandLine and writes a selection of
 * its settings as JSON.
 */
#include "qm-json/cli/command_line.h"

#include <CLI/CLI.hpp>
#include <string_view>

#include "common/cli_errors.h"
#include "common/number_option.h"
#include "qm-json/cli/exit_codes.h"
#include "qm-json/cli/id_memory.h"
#include "qm-json/cli/messages.h"
#include "qm-json/cli/version.h"
#include "qm-json/engine/parallel/job_count.h"
#include "qm-json/formats/html/health_check.h"
#include "qm-json/output/json_text.h"

namespace qm::json::cli {

namespace {

using formats::FormatRow;

// -j's value: a whole number of threads in range, said in one message
// whatever is wrong with it. A leading zero is refused, as CLI11 would read
// it as octal.
CLI::Validator jobs_range() {
    // The validator outlives this function, so the lambda captures the range text by value.
    const std::string range = "from 1 to " + std::to_string(engine::kJobsAtMost);
    return CLI::Validator(
        [range](std::string& value) -> std::string {
            // A lone "0" is not caught here but fails the range, which starts at 1; "08" is
            // refused here. An empty string returned from a validator means that the value is
            // accepted.
            const bool leading_zero = value.size() > 1 && value[0] == '0';
            if (!leading_zero && tools::parse_unsigned(value, 1, engine::kJobsAtMost)) return {};
            return "a decimal number of threads " + range + " is needed, not '" + value + "'";
        },
        "1-" + std::to_string(engine::kJobsAtMost));
}

// How a message names a format: by the flag that picks it, or as --format.
std::string label(const FormatRow& row) {
    return row.flag.empty() ? "--format " + std::string(row.name) : std::string(row.flag);
}

// The formats, one line each, for the end of --help.
std::string formats_help() {
    // The longest name sets the column. If it has 6 letters, a name of 4 is followed by 4 spaces,
    // and width + 2 - size cannot go below 2.
    size_t width = 0;
    for (const FormatRow& row : formats::format_rows()) width = std::max(width, row.name.size());
    std::string help = "Formats:\n";
    for (const FormatRow& row : formats::format_rows()) {
        help += "  " + std::string(row.name) + std::string(width + 2 - row.name.size(), ' ') +
                std::string(row.help);
        if (row.needs_file) help += " (needs -o FILE)";
        if (!row.flag.empty()) help += " (also " + std::string(row.flag) + ")";
        help += "\n";
    }
    return help;
}

// What each option that applies to some formats only says about it.
void describe_scopes(CLI::App& app) {
    for (const formats::OptionScope& scope : formats::option_scopes()) {
        // Unlike get_option, this returns null for a name that was not declared, and such a scope
        // is skipped.
        CLI::Option* option = app.get_option_no_throw(std::string(scope.option));
        if (option == nullptr) continue;
        std::string where;
        for (const FormatRow& row : formats::format_rows()) {
            if (scope.applies(row)) where += (where.empty() ? "" : ", ") + std::string(row.name);
        }
        // The list is appended to the present description, so calling this twice on one app would
        // show the formats twice.
        option->description(option->get_description() + " [" + where + "]");
    }
}

std::vector<std::string> format_names() {
    std::vector<std::string> names;
    for (const FormatRow& row : formats::format_rows()) names.emplace_back(row.name);
    return names;
}

// The format the options pick, or a usage error: --format, or a flag that
// picks a format of its own in place of the default one, or --compare.
std::optional<int> choose_format(const CLI::App& app, const std::string& format, CommandLine& cl) {
    // The first row of the table is the default format; parse_command_line starts its format
    // string from the same row, so reordering the table changes the default.
    const FormatRow& fallback = formats::format_rows().front();
    // The value is either the default name or one that the IsMember check on --format let through,
    // so it names a row of the table.
    const FormatRow* chosen = formats::find_format(format);
    const FormatRow* flagged = nullptr;
    for (const FormatRow& row : formats::format_rows()) {
        // count throws for an option the app does not know, so each flag named in the table must
        // also be declared in parse_command_line.
        if (row.flag.empty() || app.count(std::string(row.flag)) == 0) continue;
        if (flagged != nullptr) {
            return fail(kExitUsage, std::string(flagged->flag) + " and " + std::string(row.flag) +
                                        " are formats of their own: give one of them");
        }
        // --format chrome with --stats is refused, while --format stats with --stats agrees and
        // passes. Naming the default format explicitly looks the same here as leaving --format
        // out, so a flag replaces it.
        if (chosen != &row && chosen != &fallback) {
            return fail(kExitUsage,
                        std::string(row.flag) + " is a format of its own: not with " + label(*chosen));
        }
        flagged = &row;
    }
    if (flagged != nullptr) chosen = flagged;
    // --compare picks a format only when neither --format nor a format flag did. The loop does not
    // stop at a match, so among rows that take more than one trace the last one wins, and their
    // order matters.
    if (app.count("--compare") > 0 && app.count("--format") == 0 && flagged == nullptr) {
        for (const FormatRow& row : formats::format_rows()) {
            if (row.max_traces > 1) chosen = &row;
        }
    }
    cl.format = chosen;
    return std::nullopt;
}

}  // namespace

// Returns nothing when the run may go on, otherwise the status to exit with. Options are stored in
// cl while parsing, so after a failure it may be partly filled and should not be used.
std::optional<int> parse_command_line(int argc, char** argv, CommandLine& cl) {
    CLI::App app{"Converts a trace file to JSON through the event plug-ins.", "qm-json"};
    app.footer(formats_help() +
               "\n"
               "The chrome format opens as a timeline in Perfetto UI (ui.perfetto.dev), speedscope\n"
               "and the Chrome DevTools Performance panel: a process per receiver session, a thread\n"
               "per pipeline stage, slices, counters and packet journeys as the plug-in's timeline\n"
               "description says. The html format is one self-contained page of the pipeline's\n"
               "health; with --compare A B it sets two traces side by side. Options marked [...]\n"
               "apply to those formats only.\n"
               "\n"
               "With -o the output is written beside FILE and takes its name only when complete\n"
               "(or, for 65, with the events before the fault); on other failures FILE stays as it was.\n"
               "\n"
               "Several traces (names, folders of .qmtb files, quoted glob patterns) convert at once:\n"
               "--format sqlite -o FILE writes one database of them all; every format writes one\n"
               "output per trace into -o DIR, named after the trace. A trace that ends in a fault\n"
               "does not stop the others; the status is then the most serious of theirs.\n"
               "\n"
               "Exit status: 0 done, 1 a --check failed, 64 bad usage, 65 malformed trace (the\n"
               "events before the fault are written), 66 input not readable, 69 plug-in not loadable,\n"
               "70 no iterator (out of memory), 73 output not creatable, 74 read or write error,\n"
               "78 timeline description not usable.");
    std::vector<std::string> inputs;
    std::vector<std::string> compare;
    std::string format(formats::format_rows().front().name);
    // choose_format learns of --flat and --stats by counting the flag names in the table, not
    // through these variables.
    bool flat = false;
    bool stats = false;
    app.add_option("trace", inputs,
                   "Trace files, folders of them or glob patterns; none or '-' reads standard input")
        ->type_name("TRACE");
    app.add_option("-o,--output", cl.output, "Write to FILE instead of standard output")->type_name("FILE");
    app.add_option("-f,--format", format, "Output format (default: jsonl; see Formats below)")
        ->check(CLI::IsMember(format_names()))
        ->type_name("FORMAT");
    // Each --plugin takes exactly one value. An option bound to a vector would otherwise go on
    // collecting, and in "--plugin a.so x.qmtb" the trace would be taken for a second plug-in. The
    // other repeatable options are limited for the same reason.
    app.add_option("--plugin", cl.plugin_paths,
                   "Load this event plug-in (repeatable); default: the castrelay library")
        ->allow_extra_args(false)
        ->type_name("PATH");
    app.add_option("--filter", cl.options.filters,
                   "Keep only events whose name matches (repeatable): without '/' the name without its "
                   "provider (audio_*), with '/' the whole name")
        ->allow_extra_args(false)
        ->type_name("GLOB");
    app.add_option("--timeline", cl.timeline_paths,
                   "Use this timeline description (repeatable), not those beside the plug-ins")
        ->allow_extra_args(false)
        ->type_name("FILE");
    app.add_option("--compare", compare, "Set traces A and B side by side")->expected(2)->type_name("A B");
    app.add_option("--check", cl.checks,
                   "Fail (exit 1) unless the health figure holds: 'errors <= 5' (repeatable)")
        ->allow_extra_args(false)
        ->type_name("EXPR");
    app.add_flag("--no-timeline", cl.no_timeline,
                 "Use no timeline description (chrome: instants on one track)");
    app.add_flag("--flat", flat, "The same as --format flat");
    app.add_flag("--exact-ints-as-strings", cl.exact_ints_as_strings,
                 "Integers beyond 2^53 as strings, for readers with doubles");
    app.add_flag("--stats", stats, "The same as --format stats");
    app.add_flag("--sqlite-json", cl.sqlite_json,
                 "Keep each decoded record's JSON text too (events.data), in a database about three times as "
                 "large");
    // Worked out once, so that the help text and the range check name the same limit.
    const uint32_t max_id_limit = highest_affordable_id();
    app.add_option("--max-id", cl.max_id,
                   "Reject event ids above N (16 bytes of memory per id up to the highest seen; at most " +
                       std::to_string(max_id_limit) + ", half of this machine's memory)")
        ->check(tools::UnsignedIn(0, max_id_limit))
        ->capture_default_str()
        ->type_name("N");
    app.add_flag("-q,--quiet", cl.options.quiet, "No progress line and no library messages");
    app.add_option("-j,--jobs", cl.jobs,
                   "Threads for a trace file (default: the processors, at most " +
                       std::to_string(engine::kDefaultJobsAtMost) +
                       "; standard input: 1); the same output for any N")
        ->check(jobs_range())
        ->type_name("N");
    // Small chunks give the tests many of them; not for users.
    app.add_option("--chunk-bytes", cl.chunk_bytes)->check(tools::UnsignedIn(1, size_t{1} << 30))->group("");
    app.set_version_flag("--version", kToolVersion);
    // Has to follow the last option declaration, because a scope whose option is not declared yet
    // is passed over silently.
    describe_scopes(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help and --version by throwing a ParseError, so this path serves
        // them as well as real usage errors.
        return tools::finish_parse(app, e, "qm-json");
    }
    // Must come before the checks below: they read cl.format, which is set only when this
    // succeeds.
    if (const auto failed = choose_format(app, format, cl)) return failed;
    const FormatRow& row = *cl.format;
    // An option counts as used when it appears on the command line, even with its default value.
    // The message lists the formats it would apply to, by flag where they have one.
    for (const formats::OptionScope& scope : formats::option_scopes()) {
        if (app.count(std::string(scope.option)) == 0 || scope.applies(row)) continue;
        std::string where;
        for (const FormatRow& other : formats::format_rows()) {
            if (!scope.applies(other)) continue;
            where += (where.empty() ? "" : ", ") + label(other);
        }
        return fail(kExitUsage, std::string(scope.option) + " does not apply to " + label(row) +
                                    " (only to " + where + ")");
    }
    // The parsed form is dropped and cl keeps the text; parsing it here makes a malformed
    // expression end the run as a usage error before any trace is converted.
    for (const std::string& check : cl.checks) {
        const auto parsed = formats::html::parse_check(check);
        if (const auto* error = std::get_if<std::string>(&parsed)) return fail(kExitUsage, *error);
    }
    if (cl.no_timeline && !cl.timeline_paths.empty()) {
        return fail(kExitUsage, "--timeline and --no-timeline exclude each other");
    }
    if (!compare.empty()) {
        if (!inputs.empty()) {
            return fail(kExitUsage, "--compare A B makes an html page of two traces: no other trace");
        }
        cl.inputs = compare;
        cl.compare = true;
    } else {
        // No trace at all becomes one empty name, which stands for standard input, so after a
        // successful parse cl.inputs holds at least one entry.
        cl.inputs = inputs.empty() ? std::vector<std::string>{""} : inputs;
    }
    // An absent -o and an explicit empty value both leave cl.output empty, and only the count
    // tells them apart. Without this, -o "$OUT" with OUT unset would write to standard output
    // unnoticed.
    if (app.count("--output") > 0 && cl.output.empty()) {
        return fail(kExitUsage, "-o needs a file name: standard output is written without -o, or with -o -");
    }
    // Past the check above, an empty name can only mean that -o was not given.
    if (row.needs_file && cl.output.empty()) {
        return fail(kExitUsage, label(row) + " writes a file of its own: name it with -o FILE");
    }
    return std::nullopt;
}

// Settings left at their defaults are omitted, so a plain run gives "{}". The filter audio_* with
// --no-timeline gives {"filter": ["audio_*"], "no_timeline": true}. The keys come in a fixed
// order, whatever the order on the command line, so equal settings give equal text; filters and
// timeline paths keep the order they were given in.
std::string content_options(const CommandLine& cl) {
    std::string json = "{";
    const auto key = [&json](std::string_view name) {
        // The text starts as the single opening brace, so a longer one already holds an entry and
        // needs a comma.
        if (json.size() > 1) json += ", ";
        output::append_json_string(json, name);
        json += ": ";
    };
    const auto strings = [&json](const std::vector<std::string>& values) {
        json += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) json += ", ";
            output::append_json_string(json, values[i]);
        }
        json += ']';
    };
    if (!cl.options.filters.empty()) {
        key("filter");
        strings(cl.options.filters);
    }
    // Giving --max-id its default value explicitly adds no key either, as only the value is
    // compared.
    if (cl.max_id != trace::kDefaultMaxId) {
        key("max_id");
        json += std::to_string(cl.max_id);
    }
    if (cl.no_timeline) {
        key("no_timeline");
        json += "true";
    }
    if (!cl.timeline_paths.empty()) {
        key("timeline");
        strings(cl.timeline_paths);
    }
    if (cl.sqlite_json) {
        key("sqlite_json");
        json += "true";
    }
    return json + "}";
}

}  // namespace qm::json::cli
