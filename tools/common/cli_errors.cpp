/*
 * Separates help and version requests, which CLI11 also throws as parse errors, from real usage
 * errors and returns the exit status for the caller to use.
 */
#include "common/cli_errors.h"

#include <cstdio>

#include "common/terminal_text.h"

namespace qm::tools {

int finish_parse(const CLI::App& app, const CLI::ParseError& error, const char* program) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    std::fprintf(stderr, "%s: %s\n%s: see '%s --help'\n", program, terminal_safe(error.what()).c_str(),
                 program, program);
    return 64;
}

}  // namespace qm::tools
