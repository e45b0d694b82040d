// Several traces at once, each converted in one pass on a thread of its
// own: into one database (--format sqlite -o FILE), or into one output per
// trace in a folder (-o DIR), named after the trace. Each trace's messages
// come out whole and in the order the traces were given, a trace that ends
// in a fault does not stop the others, and the exit status is the most
// serious of theirs.
#pragma once

#include <string>
#include <vector>

#include "qm-json/cli/command_line.h"
#include "qm-json/engine/plugin_set.h"

namespace qm::json::cli {

int run_many(CommandLine& cl, engine::PluginSet& plugins, const std::vector<std::string>& paths);

}  // namespace qm::json::cli
