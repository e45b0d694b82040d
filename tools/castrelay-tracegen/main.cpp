// castrelay-tracegen: writes synthetic castrelay receiver traces, or encodes
// the converter's JSON Lines back into a trace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli_errors.h"
#include "jsonl_encoder.h"
#include "number_option.h"
#include "output_file.h"
#include "same_file.h"
#include "scenario.h"
#include "terminal_text.h"
#include "trace_builder.h"
#include "trace_writer.h"

#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif

namespace {

// The same conventions as qm-json.
constexpr int kExitUsage = 64, kExitDataError = 65, kExitNoInput = 66, kExitCantCreate = 73,
              kExitIoError = 74;

// More would only fill the disk: a billion events take about 40 GB.
constexpr uint64_t kMaxEvents = 1000000000;

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "castrelay-tracegen: %s\n", qm::tools::terminal_safe(message).c_str());
    return code;
}

// The whole of a file ("-": standard input); false with *error.
bool read_all(const std::string& path, std::string* text, std::string* error) {
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string name = from_stdin ? "standard input" : path;
    if (fd < 0) {
        *error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    char buf[64 * 1024];
    while (err == 0) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            text->append(buf, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            err = errno;
        }
    }
    if (!from_stdin) ::close(fd);
    if (err != 0) *error = "cannot read " + name + ": " + std::strerror(err);
    return err == 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Writes a deterministic synthetic castrelay receiver trace, or encodes qm-json's JSON Lines "
        "back into a trace. The trace is written beside FILE and takes its name only when complete.\n"
        "Exit status: 0 done, 64 bad usage, 65 JSON Lines that cannot be encoded, 66 input not "
        "readable, 73 output not creatable, 74 write error.",
        "castrelay-tracegen"};
    uint64_t events = 1000;
    uint64_t seed = 1;
    std::string output;
    std::string from_jsonl;
    app.add_option("--events", events, "Number of event occurrences to write")
        ->check(qm::tools::UnsignedIn(0, kMaxEvents))
        ->capture_default_str();
    app.add_option("--seed", seed, "Seed of the pseudo-random values")
        ->check(qm::tools::UnsignedIn(0, UINT64_MAX))
        ->capture_default_str();
    app.add_option("-o,--output", output, "Trace file to write")->required()->type_name("FILE");
    app.add_option("--from-jsonl", from_jsonl, "Encode this JSON Lines file ('-': standard input) instead")
        ->type_name("FILE");
    app.set_version_flag("--version", std::string("castrelay-tracegen ") + QM_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return qm::tools::finish_parse(app, e, "castrelay-tracegen");
    }

    std::string text;
    if (!from_jsonl.empty()) {
        const bool same = from_jsonl == "-" ? qm::tools::is_input_file(STDIN_FILENO, output)
                                            : qm::tools::is_input_file(from_jsonl, output);
        if (same) return fail(kExitUsage, "will not write " + output + ": it is the input");
        std::string error;
        if (!read_all(from_jsonl, &text, &error)) return fail(kExitNoInput, error);
    }

    qm::tools::OutputFile out;
    if (!out.open(output)) return fail(kExitCantCreate, out.error());
    qm::trace::TraceWriter writer(out.stream());
    writer.write_header();
    castrelay::tracegen::TraceBuilder builder(writer);
    if (!from_jsonl.empty()) {
        std::string error;
        if (!castrelay::tracegen::encode_jsonl(text, builder, &error)) {
            const std::string kept = out.discard();
            return fail(kExitDataError, from_jsonl + ": " + error + "; " + kept);
        }
    } else {
        castrelay::tracegen::write_scenario(builder, events, seed);
    }
    if (!writer.flush()) {
        const int err = errno;
        const std::string kept = out.discard();
        return fail(kExitIoError, "cannot write " + output + ": " + std::strerror(err) + "; " + kept);
    }
    if (!out.commit()) return fail(kExitIoError, out.error());
    return 0;
}
