// Numeric command-line values, checked strictly: decimal digits only (no
// sign, no blanks, no other base), within a range. CLI11's own conversion
// takes "-1" for an unsigned option as its wrap-around value and "010" as
// octal, so the validators here refuse both before it converts.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::tools {

// The value, or nothing when text is not a whole number from min to max.
// Leading zeros are read as decimal ("007" is 7).
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t min, uint64_t max);

// A decimal number with an optional fraction ("0", "12", "0.05"), without
// sign, exponent or leading zero; nothing when it is outside min..max.
std::optional<double> parse_decimal(std::string_view text, double min, double max);

// A duration as a decimal number and a unit, "90s", "1.5h", "250ms" (units
// ns, us, ms, s, min, h), in nanoseconds rounded down; nothing when it is
// outside min_ns..max_ns.
std::optional<uint64_t> parse_duration_ns(std::string_view text, uint64_t min_ns, uint64_t max_ns);

// The shortest exact spelling in the largest unit that divides it: "90s",
// "1500ms", "0s".
std::string format_duration(uint64_t ns);

// Validators for CLI11 options; their messages name the accepted range
// ("--events: must be a whole number from 0 to 100, not '-1'"). Each refuses
// a leading zero, which CLI11 would read as octal.
class UnsignedIn : public CLI::Validator {
  public:
    UnsignedIn(uint64_t min, uint64_t max);
};

// For options kept as text and read with parse_decimal.
class DecimalIn : public CLI::Validator {
  public:
    DecimalIn(double min, double max);
};

// For options kept as text and read with parse_duration_ns.
class DurationIn : public CLI::Validator {
  public:
    DurationIn(uint64_t min_ns, uint64_t max_ns);
};

}  // namespace qm::tools
