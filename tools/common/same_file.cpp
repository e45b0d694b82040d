#include "common/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qm::tools {

namespace {

// Only regular files can be lost this way; a device or a FIFO read and
// written at once loses nothing that was stored.
// Standard output ("" or "-") counts too: "tool x >> x" would grow the input
// while reading it.
bool same_as_output(const struct stat& in, const std::string& output) {
    if (!S_ISREG(in.st_mode)) return false;
    struct stat out {};
    const bool to_stdout = output.empty() || output == "-";
    if ((to_stdout ? ::fstat(STDOUT_FILENO, &out) : ::stat(output.c_str(), &out)) != 0) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

}  // namespace

bool is_input_file(int input_fd, const std::string& output) {
    struct stat in {};
    return ::fstat(input_fd, &in) == 0 && same_as_output(in, output);
}

bool is_input_file(const std::string& input, const std::string& output) {
    struct stat in {};
    return ::stat(input.c_str(), &in) == 0 && same_as_output(in, output);
}

}  // namespace qm::tools
