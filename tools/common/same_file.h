// Whether writing an output would overwrite the input it is read from.
#pragma once

#include <string>

namespace qm::tools {

// True when output names the regular file that input_fd reads (the same
// device and inode: through symbolic or hard links too, and also when the
// input is standard input redirected from that file). An output of "" or
// "-" is standard output, compared as it is open.
bool is_input_file(int input_fd, const std::string& output);

// The same for an input given by its path.
bool is_input_file(const std::string& input, const std::string& output);

}  // namespace qm::tools
