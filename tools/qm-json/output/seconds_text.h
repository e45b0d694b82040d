// Nanoseconds as seconds, written as std::to_chars writes the double
// ns / 1e9: the shortest text that reads back as that double, fixed or
// scientific, whichever is shorter. Up to 15 significant digits the digits of
// ns are that shortest text (a double tells 15-digit decimals apart), so
// most values need no search for the digits; longer ones are left to
// std::to_chars.
//
// The same rule writes a double whose exact decimal is short enough to be
// its shortest text: a value with at most ten binary fractional digits, as
// a float's 1.25 or 0.75, below 2^20 (there no shorter decimal lies within
// half a unit in the last place of it, 2^-34, of it, as each differs from it
// by at least 5 * 10^-10).
#pragma once

#include <cstdint>

namespace qm::json::output {

// At most 32 characters; negative writes -(ns / 1e9).
char* format_seconds(char* p, uint64_t ns, bool negative);

inline constexpr unsigned kMaxSecondsText = 32;

// v as std::to_chars(p, p + kMaxSecondsText, v) writes it; at most 32
// characters.
char* format_shortest(char* p, double v);

}  // namespace qm::json::output
