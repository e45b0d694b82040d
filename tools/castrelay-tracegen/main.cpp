// castrelay-tracegen: writes synthetic castrelay receiver traces, or encodes
// the converter's JSON Lines back into a trace.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "jsonl_encoder.h"
#include "scenario.h"
#include "trace_builder.h"
#include "trace_writer.h"

#ifndef QM_VERSION
#define QM_VERSION "0.0.0"
#endif

namespace {

// The same conventions as qm-json.
constexpr int kExitUsage = 64, kExitDataError = 65, kExitNoInput = 66, kExitCantCreate = 73,
              kExitIoError = 74;

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "castrelay-tracegen: %s\n", message.c_str());
    return code;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Writes a deterministic synthetic castrelay receiver trace, or encodes qm-json's JSON Lines "
        "back into a trace.\n"
        "Exit status: 0 done, 64 bad usage, 65 JSON Lines that cannot be encoded, 66 input not "
        "readable, 73 output not creatable, 74 write error.",
        "castrelay-tracegen"};
    uint64_t events = 1000;
    uint64_t seed = 1;
    std::string output;
    std::string from_jsonl;
    app.add_option("--events", events, "Number of event occurrences to write")->capture_default_str();
    app.add_option("--seed", seed, "Seed of the pseudo-random values")->capture_default_str();
    app.add_option("-o,--output", output, "Trace file to write")->required()->type_name("FILE");
    app.add_option("--from-jsonl", from_jsonl, "Encode this JSON Lines file ('-': standard input) instead")
        ->type_name("FILE");
    app.set_version_flag("--version", std::string("castrelay-tracegen ") + QM_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }

    std::string text;
    if (!from_jsonl.empty()) {
        std::ostringstream buf;
        if (from_jsonl == "-") {
            buf << std::cin.rdbuf();
        } else {
            std::ifstream in(from_jsonl, std::ios::binary);
            if (!in) return fail(kExitNoInput, "cannot open " + from_jsonl + ": " + std::strerror(errno));
            buf << in.rdbuf();
        }
        text = std::move(buf).str();
    }

    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(output.c_str(), "wb"));
    if (!out) return fail(kExitCantCreate, "cannot create " + output + ": " + std::strerror(errno));
    qm::trace::TraceWriter writer(out.get());
    writer.write_header();
    castrelay::tracegen::TraceBuilder builder(writer);
    if (!from_jsonl.empty()) {
        std::string error;
        if (!castrelay::tracegen::encode_jsonl(text, builder, &error)) {
            writer.flush();
            return fail(kExitDataError, from_jsonl + ": " + error);
        }
    } else {
        castrelay::tracegen::write_scenario(builder, events, seed);
    }
    if (!writer.flush() || std::fclose(out.release()) != 0) {
        return fail(kExitIoError, "cannot write " + output + ": " + std::strerror(errno));
    }
    return 0;
}
