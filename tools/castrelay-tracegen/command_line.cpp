/*
 * Turns the program's arguments into a filled CommandLine or an exit status. parse_command_line
 * declares the options with CLI11, which checks each value while parsing; the mode is then derived
 * from the options given, and kScopes decides which of the others may go with it. Knobs start from
 * the chosen scenario's values and are overwritten by the options given, and combinations are
 * checked last, on the result. The scenario, knob and damage tables supply names for both the help
 * text and the checks.
 */
#include "castrelay-tracegen/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <vector>

#include "castrelay-tracegen/fleet.h"
#include "castrelay-tracegen/scenarios.h"
#include "common/cli_errors.h"
#include "common/number_option.h"
#include "common/terminal_text.h"

namespace castrelay::tracegen {

namespace {

// More would only fill the disk: a billion events take about 40 GB.
constexpr uint64_t kMaxEvents = 1000000000;

constexpr const char* kDescription =
    "Writes a deterministic synthetic castrelay receiver trace: a device in one of the scenarios below, "
    "whose "
    "knobs the options change, or a fleet of them; or encodes qm-json's JSON Lines back into a trace. Each "
    "file "
    "is written beside its name and takes it only when complete. docs/tracegen.md describes it all.";

std::string footer() {
    std::string text = "Scenarios (--scenario):\n";
    for (const ScenarioRecipe& s : scenario_recipes()) {
        // Pads names to a column of 14: a name of 7 characters gets 7 blanks. A name of 14 or more
        // gets one blank, and the comparison also keeps the unsigned subtraction from wrapping.
        text += "  " + std::string(s.name) + std::string(s.name.size() < 14 ? 14 - s.name.size() : 1, ' ') +
                std::string(s.summary) + "\n";
    }
    // Written by hand and not built from the tables, so a new damage kind or exit status has to be
    // added here as well.
    text +=
        "\nFleet (--fleet N -o DIR): every ten traces hold 4 healthy devices and one of each other scenario "
        "but "
        "classic, in an order drawn from --seed; DIR/fleet.json lists each trace's file, scenario, seed, "
        "device "
        "id, knobs and what happened in it.\n\n"
        "Damage (--damage KIND): truncate: the file ends inside the record at --damage-offset (default: the "
        "middle); garbage-tail: random bytes from the first record boundary at or after --damage-offset; "
        "unknown-ids: occurrences under ids never announced, each with probability --damage-rate; "
        "bad-payloads: "
        "payloads cut to half, too short to decode, each with probability --damage-rate.\n\n"
        "Exit status: 0 done, 64 bad usage, 65 JSON Lines that cannot be encoded, 66 input not readable, "
        "70 internal error, 73 output not creatable, 74 write error.";
    return text;
}

// The options that may go with each mode; the rest are refused.
struct Scope {
    // Spelled the way CLI11's get_name() returns it, since applies() compares whole strings.
    const char* option;
    bool classic, knobs, fleet, from_jsonl;
};
// An option without a row is taken for a knob and accepted in knobs mode alone, so a new option
// that is not a knob needs a row here. The last column is false throughout: beside --from-jsonl
// only the output may be given.
constexpr Scope kScopes[] = {
    {"--scenario", true, true, false, false},      {"--events", true, true, false, false},
    {"--seed", true, true, true, false},           {"--fleet", false, false, true, false},
    {"--damage", true, true, false, false},        {"--damage-rate", true, true, false, false},
    {"--damage-offset", true, true, false, false},
};

bool applies(const std::string& option, Mode mode) {
    for (const Scope& s : kScopes) {
        if (option != s.option) continue;
        return mode == Mode::classic ? s.classic
               : mode == Mode::knobs ? s.knobs
               : mode == Mode::fleet ? s.fleet
                                     : s.from_jsonl;
    }
    // A knob.
    return mode == Mode::knobs;
}

// Names the option that chose the mode, for the refusal message. When classic was not asked for,
// the message says that it is the default, so the user learns where the conflict comes from.
std::string mode_option(Mode mode, bool scenario_given) {
    switch (mode) {
        case Mode::from_jsonl:
            return "--from-jsonl";
        case Mode::fleet:
            return "--fleet";
        case Mode::classic:
            return scenario_given ? "--scenario classic" : "--scenario classic (the default)";
        case Mode::knobs:
            break;
    }
    return "--scenario";
}

// Returns the status for bad usage, so a check can report and leave in one statement.
int usage(const std::string& message) {
    std::fprintf(stderr, "castrelay-tracegen: %s\ncastrelay-tracegen: see 'castrelay-tracegen --help'\n",
                 qm::tools::terminal_safe(message).c_str());
    return 64;
}

}  // namespace

int parse_command_line(int argc, char** argv, const std::string& version, CommandLine* cl) {
    CLI::App app{kDescription, "castrelay-tracegen"};
    app.footer(footer());
    app.get_formatter()->column_width(34);
    std::vector<std::string> names;
    for (const ScenarioRecipe& s : scenario_recipes()) names.emplace_back(s.name);
    // Set before the option is bound, because capture_default_str copies the variable's value at
    // that moment into the help text.
    cl->scenario = std::string(kClassic);
    app.add_option("-o,--output", cl->output, "Trace file to write; with --fleet, the folder")
        ->required()
        ->type_name("FILE");
    app.add_option("--scenario", cl->scenario, "The device's story; its knobs are the options below")
        ->check(CLI::IsMember(names))
        ->capture_default_str()
        ->type_name("NAME");
    app.add_option(
           "--events", cl->events,
           "Number of event occurrences to write; a scenario but classic runs as long as they need and "
           "the trace is cut after them (default: classic 1000, the others their --duration)")
        ->check(qm::tools::UnsignedIn(0, kMaxEvents))
        ->type_name("N");
    app.add_option("--seed", cl->seed, "Seed of the pseudo-random values")
        ->check(qm::tools::UnsignedIn(0, UINT64_MAX))
        ->capture_default_str()
        ->type_name("N");
    // Sized once and not resized afterwards: each option keeps a reference to its element until
    // parse() fills it, and a reallocation would leave those references dangling.
    std::vector<std::string> knob_texts(knob_options().size());
    for (size_t i = 0; i < knob_options().size(); ++i) {
        const KnobOption& knob = knob_options()[i];
        // Knobs of different kinds are all read as text. The check attached below validates the
        // text during parsing, and set_knob converts it later, once the scenario's values are in
        // place.
        CLI::Option* option =
            app.add_option(knob.option, knob_texts[i], knob.help)->group("Knobs (not with classic)");
        switch (knob.kind) {
            case KnobKind::count:
                option
                    ->check(qm::tools::UnsignedIn(static_cast<uint64_t>(knob.min),
                                                  static_cast<uint64_t>(knob.max)))
                    ->type_name("N");
                break;
            // Ids may use the full 64-bit range, so the table's min and max are not consulted for
            // this kind.
            case KnobKind::id:
                option->check(qm::tools::UnsignedIn(0, UINT64_MAX))->type_name("ID");
                break;
            case KnobKind::decimal:
                // The upper limit picks the placeholder in the help: a knob limited to 1 shows
                // RATE, one that may go higher shows X.
                option->check(qm::tools::DecimalIn(knob.min, knob.max))
                    ->type_name(knob.max > 1 ? "X" : "RATE");
                break;
            case KnobKind::duration:
                option
                    ->check(qm::tools::DurationIn(static_cast<uint64_t>(knob.min),
                                                  static_cast<uint64_t>(knob.max)))
                    ->type_name("DURATION");
                break;
            case KnobKind::jitter:
                option->check(CLI::IsMember(jitter_names()))->type_name("KIND");
                break;
        }
    }
    app.add_option("--fleet", cl->fleet,
                   "Write N traces of mixed scenarios and fleet.json into the folder -o names")
        ->check(qm::tools::UnsignedIn(1, kMaxFleet))
        ->type_name("N");
    std::string damage, rate;
    app.add_option("--damage", damage, "Put a fault into the trace")
        ->check(CLI::IsMember(damage_names()))
        ->type_name("KIND");
    app.add_option("--damage-rate", rate,
                   "unknown-ids, bad-payloads: each occurrence's chance (default 0.01)")
        ->check(qm::tools::DecimalIn(0, 1))
        ->type_name("RATE");
    // A plain number cannot tell a given 0 from no option, so it is copied into the optional
    // cl->damage_offset only when the option was counted.
    uint64_t offset = 0;
    app.add_option("--damage-offset", offset, "truncate, garbage-tail: the byte where the fault starts")
        ->check(qm::tools::UnsignedIn(0, UINT64_MAX))
        ->type_name("BYTES");
    app.add_option("--from-jsonl", cl->from_jsonl,
                   "Encode this JSON Lines file ('-': standard input) instead; a line may hold 16 MiB")
        ->type_name("FILE");
    app.set_version_flag("--version", "castrelay-tracegen " + version);
    // CLI11 also throws for --help and --version, so this path serves those two as well as real
    // errors, and finish_parse supplies the exit status for them.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return qm::tools::finish_parse(app, e, "castrelay-tracegen");
    }

    const bool scenario_given = app.count("--scenario") > 0;
    // The order is a precedence. With both --from-jsonl and --fleet the mode is from_jsonl, and
    // the loop below then refuses --fleet by name.
    cl->mode = app.count("--from-jsonl") > 0 ? Mode::from_jsonl
               : app.count("--fleet") > 0    ? Mode::fleet
               : cl->scenario == kClassic    ? Mode::classic
                                             : Mode::knobs;
    for (const CLI::Option* option : app.get_options()) {
        const std::string name = option->get_name();
        // Options that were not given have a count of 0. The output goes with each mode, and
        // --from-jsonl has itself chosen the mode, so neither is looked up.
        if (option->count() == 0 || name == "--output" || name == "--from-jsonl" || name == "--help")
            continue;
        if (name == "--fleet" && cl->mode == Mode::fleet) continue;
        if (!applies(name, cl->mode))
            return usage(name + " does not apply with " + mode_option(cl->mode, scenario_given));
    }
    cl->events_given = app.count("--events") > 0;
    if (cl->mode == Mode::knobs) {
        // find_scenario is dereferenced without a test because the IsMember check has let only
        // names from scenario_recipes() through.
        cl->knobs = find_scenario(cl->scenario)->knobs;
        for (size_t i = 0; i < knob_options().size(); ++i) {
            // A knob that was not given keeps the scenario's value; its text is empty and must not
            // reach set_knob.
            if (app.count(knob_options()[i].option) > 0)
                set_knob(cl->knobs, knob_options()[i], knob_texts[i]);
        }
        // Both set the length of the trace: --events cuts it after a number of occurrences,
        // --duration after a time.
        if (cl->events_given && app.count("--duration") > 0) {
            return usage("--events and --duration do not go together: give one");
        }
        // Tested on the merged knobs, so it also catches one zero from the command line that meets
        // a zero from the scenario.
        if (cl->knobs.sessions == 0 && cl->knobs.media_items == 0) {
            return usage("--sessions 0 with --media-items 0 leaves the device nothing to trace");
        }
    }
    if (!damage.empty()) cl->damage = damage_kind(damage);
    // True for the kinds that hit single occurrences with a probability; the other two damage the
    // bytes from an offset on. Each group accepts just its own option.
    const bool rate_kind = cl->damage && !damages_bytes(*cl->damage);
    if (app.count("--damage-rate") > 0) {
        if (!rate_kind) return usage("--damage-rate goes with --damage unknown-ids or bad-payloads");
        // Dereferenced directly: DecimalIn has already accepted this text with the same limits.
        cl->damage_rate = *qm::tools::parse_decimal(rate, 0, 1);
    }
    if (app.count("--damage-offset") > 0) cl->damage_offset = offset;
    // Refused without --damage too. Whether the offset lies inside the trace is checked in
    // damage_bytes, where the size is known.
    if (cl->damage_offset && (!cl->damage || rate_kind)) {
        return usage("--damage-offset goes with --damage truncate or garbage-tail");
    }
    return -1;
}

}  // namespace castrelay::tracegen
