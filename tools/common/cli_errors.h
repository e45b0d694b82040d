// How both tools end a failed command-line parse.
#pragma once

#include <CLI/CLI.hpp>

namespace qm::tools {

// Help and version go to standard output with status 0, as CLI11 prints
// them; a usage error goes to standard error as "<program>: <message>",
// made terminal-safe, with status 64.
int finish_parse(const CLI::App& app, const CLI::ParseError& error, const char* program);

}  // namespace qm::tools
