// Integers that a double cannot hold exactly, written as JSON strings.
// Timeline viewers read every JSON number as a double, so a 64-bit id such
// as a device id would show rounded; as a string it keeps every digit.
#pragma once

#include <string>
#include <string_view>

namespace qm::json::formats::chrome {

// 2^53: a double holds every integer up to it, and its negation, exactly;
// past it, not. As in the flat form's --exact-ints-as-strings, integers
// beyond it are quoted, so a number in the output is always the exact value.
inline constexpr std::string_view kLargestExactInteger = "9007199254740992";

// json with each integer beyond +-2^53 quoted: json itself when it has none,
// else a view of scratch, which holds the rewritten text. Numbers with a
// fraction or an exponent are reals already and stay as they are.
std::string_view quote_wide_integers(std::string_view json, std::string& scratch);

}  // namespace qm::json::formats::chrome
