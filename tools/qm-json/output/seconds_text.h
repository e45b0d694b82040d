// Nanoseconds as seconds, written as std::to_chars writes the double
// ns / 1e9: the shortest text that reads back as that double, fixed or
// scientific, whichever is shorter. Up to 15 significant digits the digits of
// ns are that shortest text (a double tells 15-digit decimals apart), so
// most values need no search for the digits; longer ones are left to
// std::to_chars.
#pragma once

#include <cstdint>

namespace qm::json::output {

// At most 32 characters; negative writes -(ns / 1e9).
char* format_seconds(char* p, uint64_t ns, bool negative);

inline constexpr unsigned kMaxSecondsText = 32;

}  // namespace qm::json::output
