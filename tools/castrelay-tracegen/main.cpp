// castrelay-tracegen: writes synthetic castrelay receiver traces, fleets of
// them, or encodes the converter's JSON Lines back into a trace.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "castrelay-tracegen/command_line.h"
#include "castrelay-tracegen/device_trace.h"
#include "castrelay-tracegen/fleet.h"
#include "castrelay-tracegen/jsonl_encoder.h"
#include "castrelay-tracegen/jsonl_input.h"
#include "castrelay-tracegen/scenario.h"
#include "castrelay-tracegen/trace_builder.h"
#include "common/output_file.h"
#include "common/same_file.h"
#include "common/terminal_text.h"
#include "trace_file/trace_writer.h"

#ifndef QM_VERSION
// Used when the build defines no version. It goes to the command line parser and into the name
// that write_fleet is given for the generator.
#define QM_VERSION "0.0.0"
#endif

namespace {

using castrelay::tracegen::CommandLine;
using castrelay::tracegen::Mode;

// The same conventions as qm-json.
constexpr int kExitUsage = 64, kExitDataError = 65, kExitNoInput = 66, kExitSoftware = 70,
              kExitCantCreate = 73, kExitIoError = 74;

// Returns the code it was given, so that a caller can report and leave in one statement. Messages
// can carry paths and pieces of the input, so they go through terminal_safe before they are
// printed.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "castrelay-tracegen: %s\n", qm::tools::terminal_safe(message).c_str());
    return code;
}

// A message and what became of the output, when there is something to say.
std::string with_fate(const std::string& message, const std::string& kept) {
    // With "a" and "b" the result is "a; b"; with nothing in kept it is the message alone.
    return kept.empty() ? message : message + "; " + kept;
}

// The occurrences of the trace, through builder.
std::string write_occurrences(const CommandLine& cl, castrelay::tracegen::TraceBuilder& builder) {
    // An empty result means success. The only failure reported this way is an event count that the
    // scenario cannot reach.
    if (cl.mode == Mode::classic) {
        castrelay::tracegen::write_scenario(builder, cl.events, cl.seed);
        return {};
    }
    if (!cl.events_given) {
        castrelay::tracegen::write_device_trace(builder, cl.knobs, cl.seed);
        return {};
    }
    // A copy, as cl is const. The duration is worked out from the same knobs and seed that the
    // trace is then written with; a result of 0 means the count is not reached.
    castrelay::tracegen::Knobs knobs = cl.knobs;
    knobs.duration_ns = castrelay::tracegen::duration_for_events(knobs, cl.seed, cl.events);
    if (knobs.duration_ns == 0)
        return "--scenario " + cl.scenario + " does not reach --events " + std::to_string(cl.events) +
               " within a year";
    castrelay::tracegen::write_device_trace(builder, knobs, cl.seed, cl.events);
    return {};
}

// Writes the whole trace to cl.output. Every failure after the file is opened and before the
// commit discards the output, and the commit comes last, once all the content has been written.
// jsonl is read only in from_jsonl mode.
int write_trace(const CommandLine& cl, const std::string& jsonl) {
    qm::tools::OutputFile out;
    if (!out.open(cl.output)) return fail(kExitCantCreate, out.error());
    // Damage to the file's bytes needs all of them first.
    const bool whole = cl.damage && castrelay::tracegen::damages_bytes(*cl.damage);
    // Without a stream the trace is taken from writer.bytes() further down, damaged there and
    // written in one go.
    qm::trace::TraceWriter writer(whole ? nullptr : out.stream());
    writer.write_header();
    castrelay::tracegen::TraceBuilder builder(writer);
    // Declared outside the if because the builder is given its address and uses it while the
    // occurrences are written below.
    std::optional<castrelay::tracegen::OccurrenceDamage> damage;
    if (cl.damage && !whole) {
        damage.emplace(*cl.damage, cl.damage_rate, cl.seed);
        builder.damage_with(&*damage);
    }
    if (cl.mode == Mode::from_jsonl) {
        std::string error;
        if (!castrelay::tracegen::encode_jsonl(jsonl, builder, &error)) {
            return fail(kExitDataError, with_fate(cl.from_jsonl + ": " + error, out.discard()));
        }
    } else if (const std::string error = write_occurrences(cl, builder); !error.empty()) {
        // A usage error, since it comes from the combination of options and not from any input
        // data.
        return fail(kExitUsage, with_fate(error, out.discard()));
    }
    if (whole) {
        // A copy, because damage_bytes changes the bytes in place.
        std::vector<uint8_t> bytes = writer.bytes();
        std::string error;
        if (!castrelay::tracegen::damage_bytes(bytes, *cl.damage, cl.damage_offset, cl.seed, &error)) {
            return fail(kExitUsage, with_fate(error, out.discard()));
        }
        // fwrite may only fill the stream's buffer, so an error such as a full disk can first show
        // in the flush.
        if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size() ||
            std::fflush(out.stream()) != 0) {
            // Saved first because discard() is an argument of the same call as strerror: their
            // order is not fixed, and discard() may change errno.
            const int err = errno;
            return fail(kExitIoError,
                        with_fate("cannot write " + cl.output + ": " + std::strerror(err), out.discard()));
        }
    } else if (!writer.flush()) {
        const int err = errno;
        return fail(kExitIoError,
                    with_fate("cannot write " + cl.output + ": " + std::strerror(err), out.discard()));
    }
    if (!out.commit()) return fail(kExitIoError, out.error());
    return 0;
}

// Checks that input and output are not the same file before anything is opened for writing, as the
// output would otherwise replace the input. Standard input is compared by its descriptor, because
// a shell may have redirected it from that very file.
int from_jsonl(const CommandLine& cl) {
    const bool same = cl.from_jsonl == "-" ? qm::tools::is_input_file(STDIN_FILENO, cl.output)
                                           : qm::tools::is_input_file(cl.from_jsonl, cl.output);
    if (same) return fail(kExitUsage, "will not write " + cl.output + ": it is the input");
    std::string text, error;
    // The input is read to its end before write_trace opens the output, so an unreadable input or
    // an overlong line leaves no output behind.
    switch (
        castrelay::tracegen::read_jsonl(cl.from_jsonl, castrelay::tracegen::kMaxJsonlLine, &text, &error)) {
        case castrelay::tracegen::JsonlRead::ok:
            break;
        case castrelay::tracegen::JsonlRead::unreadable:
            return fail(kExitNoInput, error);
        case castrelay::tracegen::JsonlRead::line_too_long:
            // This message of read_jsonl gives only the line, so the input's name is added; the
            // messages for unreadable input already have it.
            return fail(kExitDataError, cl.from_jsonl + ": " + error);
    }
    return write_trace(cl, text);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    const int status = castrelay::tracegen::parse_command_line(argc, argv, QM_VERSION, &cl);
    // A negative status means that the program should go on; anything else is the exit code.
    if (status >= 0) return status;
    try {
        switch (cl.mode) {
            case Mode::from_jsonl:
                return from_jsonl(cl);
            case Mode::fleet: {
                castrelay::tracegen::FleetError error;
                if (!castrelay::tracegen::write_fleet(cl.output, cl.fleet, cl.seed,
                                                      std::string("castrelay-tracegen ") + QM_VERSION,
                                                      &error)) {
                    // A fleet can fail in several ways, so the error brings its own exit code.
                    return fail(error.exit_code, error.message);
                }
                return 0;
            }
            case Mode::classic:
            case Mode::knobs:
                // These modes take no JSON Lines, so the text stays empty.
                return write_trace(cl, {});
        }
    } catch (const std::exception& e) {
        // Errors in the input's lines are caught in encode_jsonl and end as data errors; what
        // arrives here ends with code 70.
        return fail(kExitSoftware, std::string("internal error: ") + e.what());
    }
    return kExitSoftware;
}
