/*
 * Prints the error line and hands the code back, so callers can return fail(...) directly.
 */
#include "qm-json/cli/messages.h"

#include <cstdio>

#include "common/terminal_text.h"

namespace qm::json::cli {

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "qm-json: %s\n", tools::terminal_safe(message).c_str());
    return code;
}

}  // namespace qm::json::cli
