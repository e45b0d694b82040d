// qm-json's command line: what to convert, into which format, and how.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm-json/engine/converter.h"
#include "qm-json/engine/parallel/parallel_converter.h"
#include "qm-json/formats/registry.h"
#include "trace_file/trace_format.h"

namespace qm::json::cli {

// A file the run reads besides the traces, which no output may replace.
struct ReadFile {
    std::string path;
    std::string what;  // "the plug-in", "the timeline description"
};

struct CommandLine {
    // Traces, folders of traces or glob patterns; one "" or "-" is standard
    // input.
    std::vector<std::string> inputs;
    bool compare = false;  // --compare A B
    std::string output;    // empty: standard output
    std::vector<std::string> plugin_paths;
    const formats::FormatRow* format = nullptr;
    uint32_t max_id = trace::kDefaultMaxId;
    std::vector<std::string> timeline_paths;
    bool no_timeline = false;
    bool exact_ints_as_strings = false;
    std::vector<std::string> checks;  // health: --check EXPR
    bool sqlite_json = false;
    engine::ConvertOptions options;
    unsigned jobs = 0;  // 0: the default
    size_t chunk_bytes = engine::ParallelInput::kDefaultChunkBytes;
    // Filled once the plug-ins and descriptions are loaded.
    std::vector<ReadFile> read_files;
};

// The command line, or the exit status when there is nothing to convert
// (--help, --version, a usage error).
std::optional<int> parse_command_line(int argc, char** argv, CommandLine& cl);

// The options given that change what is written, as a JSON object.
std::string content_options(const CommandLine& cl);

}  // namespace qm::json::cli
