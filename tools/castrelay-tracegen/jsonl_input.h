// Reads the JSON Lines that --from-jsonl encodes, whole, from a file or
// standard input. A line may hold at most kMaxJsonlLine bytes (the largest
// object qm-json writes is far smaller), so that an input without line
// ends, such as /dev/zero, stops with a message instead of filling memory.
#pragma once

#include <cstddef>
#include <string>

namespace castrelay::tracegen {

inline constexpr size_t kMaxJsonlLine = 16 * 1024 * 1024;

enum class JsonlRead { ok, unreadable, line_too_long };

// path "-" is standard input. On failure *error says why: "cannot open
// F: ...", "cannot read F: ...", or "line N is longer than ... bytes".
JsonlRead read_jsonl(const std::string& path, size_t max_line, std::string* text, std::string* error);

}  // namespace castrelay::tracegen
