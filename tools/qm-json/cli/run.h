// One run of qm-json once its command line is read: the plug-ins and
// timeline loaded, the input and output opened, each trace converted in one
// pass or on several threads into the format's output, and the exit status.
#pragma once

#include "qm-json/cli/command_line.h"

namespace qm::json::cli {

int run(CommandLine& cl);

}  // namespace qm::json::cli
