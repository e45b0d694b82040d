// How qm-json says what went wrong: one line on standard error.
#pragma once

#include <string>

namespace qm::json::cli {

// Prints "qm-json: <message>" (made terminal-safe: messages quote the
// trace's names and paths) and returns code.
int fail(int code, const std::string& message);

}  // namespace qm::json::cli
