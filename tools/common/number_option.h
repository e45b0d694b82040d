// Numeric command-line values, checked strictly: decimal digits only (no
// sign, no blanks, no other base), within a range. CLI11's own conversion
// takes "-1" for an unsigned option as its wrap-around value.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::tools {

// The value, or nothing when text is not a whole number from min to max.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t min, uint64_t max);

// A validator for CLI11 options of unsigned type; its message names the
// accepted range ("--events: must be a whole number from 0 to 100, not '-1'").
class UnsignedIn : public CLI::Validator {
  public:
    UnsignedIn(uint64_t min, uint64_t max);
};

}  // namespace qm::tools
