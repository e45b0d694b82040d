// The traces a command line names, and each one opened for reading: a
// regular file is mapped, standard input and pipes are streamed. Several
// traces come from several names, a folder (its *.qmtb files) or a glob
// pattern that qm-json expands itself ('traces/*.qmtb', for a shell that
// would give too many names, or none).
#pragma once

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm-json/formats/format_output.h"
#include "trace_file/byte_input.h"
#include "trace_file/mapped_file.h"

namespace qm::json::cli {

struct Input {
    std::string name;  // as messages name it
    trace::MappedFile mapped;
    std::unique_ptr<trace::ByteInput> bytes;
    bool from_stdin = false;
    formats::TraceFile file;  // for the outputs that record where a trace came from
    int fd() const { return from_stdin ? STDIN_FILENO : mapped.fd(); }
};

// Opens path ("" or "-": standard input); the exit status when it cannot be.
std::optional<int> open_input(const std::string& path, size_t index, Input& in);

// The trace files that args name, in order: each folder's regular files
// ending in .qmtb and each pattern's matches in name order (a name that
// exists is taken as it stands). *many is set when the traces are more than
// one or came from a folder or a pattern. The exit status when a folder or a
// pattern gives none.
std::optional<int> expand_traces(const std::vector<std::string>& args, std::vector<std::string>& paths,
                                 bool* many);

}  // namespace qm::json::cli
