/*
 * Reads whole numbers, decimals and durations from option text and wraps each reader in a CLI11
 * validator. The readers return nothing for text they refuse; the validators call them with the
 * same bounds and turn that into a message, so checking and later reading agree. Durations are
 * computed in integers, decimals as double. One unit table serves both reading and formatting.
 */
#include "common/number_option.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>

namespace qm::tools {

namespace {

// "0", or digits that do not start with 0.
bool plain_digits(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    return digits.size() == 1 || digits[0] != '0';
}

// An integer part as plain_digits, then optionally '.' and digits.
bool plain_decimal(std::string_view text) {
    // Only the first point splits the text, so "1.2.3" fails on the fraction "2.3". Both sides
    // need digits: ".5" and "5." are refused.
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return plain_digits(text);
    const std::string_view fraction = text.substr(dot + 1);
    return plain_digits(text.substr(0, dot)) && !fraction.empty() &&
           fraction.find_first_not_of("0123456789") == std::string_view::npos;
}

bool has_leading_zero(std::string_view text) {
    return text.size() > 1 && text[0] == '0' &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

struct Unit {
    std::string_view name;
    uint64_t ns;
};
// Ordered from largest to smallest, because format_duration takes the first unit that divides.
constexpr Unit kUnits[] = {{"h", 3'600'000'000'000ull}, {"min", 60'000'000'000ull}, {"s", 1'000'000'000ull},
                           {"ms", 1'000'000ull},        {"us", 1'000ull},           {"ns", 1ull}};

// The classic locale keeps the decimal point a point whatever the global locale is.
std::string number_text(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

}  // namespace

std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t min, uint64_t max) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since the product could wrap: 1844674407370955161 may still
        // take a 5, which gives UINT64_MAX, but not a 6.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<double> parse_decimal(std::string_view text, double min, double max) {
    // The form is checked first because from_chars alone would also take a minus sign, an exponent
    // or "inf".
    if (text.size() > 40 || !plain_decimal(text)) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<uint64_t> parse_duration_ns(std::string_view text, uint64_t min_ns, uint64_t max_ns) {
    // The unit is everything from the first character that is neither digit nor point. "90" has
    // none and is refused, and so is "90 s", whose unit would be " s".
    const size_t number_end = text.find_first_not_of("0123456789.");
    if (number_end == std::string_view::npos) return std::nullopt;
    const std::string_view number = text.substr(0, number_end), unit_name = text.substr(number_end);
    if (number.size() > 40 || !plain_decimal(number)) return std::nullopt;
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
        if (u.name == unit_name) unit = &u;
    }
    if (unit == nullptr) return std::nullopt;
    // Exactly, in integers: the whole part times the unit, plus the
    // fraction's digits times the unit over their power of ten.
    const size_t dot = number.find('.');
    const std::optional<uint64_t> whole = parse_unsigned(number.substr(0, dot), 0, UINT64_MAX);
    // Dividing the maximum avoids an overflow in the product: with a maximum of 2 h, "3h" stops
    // here as 3 > 2.
    if (!whole || *whole > max_ns / unit->ns) return std::nullopt;
    // 128 bits leave room for the fraction, below 10^20, times the nanoseconds of an hour.
    unsigned __int128 ns = static_cast<unsigned __int128>(*whole) * unit->ns;
    if (dot != std::string_view::npos) {
        unsigned __int128 fraction = 0, scale = 1;
        for (char c : number.substr(dot + 1)) {
            if (scale > UINT64_MAX) break;  // digits past 10^-19 of an hour are below a nanosecond
            fraction = fraction * 10 + static_cast<unsigned>(c - '0');
            scale *= 10;
        }
        // For "1.5h" this adds 5 * 3,600,000,000,000 / 10, half an hour; the division rounds down.
        ns += fraction * unit->ns / scale;
    }
    // The fraction can still pass the maximum: "2.5h" against 2 h gets through the earlier test
    // and fails here.
    if (ns < min_ns || ns > max_ns) return std::nullopt;
    return static_cast<uint64_t>(ns);
}

std::string format_duration(uint64_t ns) {
    // 90,000,000,000 ns divides by neither h nor min, so it becomes "90s". Zero divides by every
    // unit and is left to the last line.
    for (const Unit& u : kUnits) {
        if (ns != 0 && ns % u.ns == 0) return std::to_string(ns / u.ns) + std::string(u.name);
    }
    return "0s";
}

UnsignedIn::UnsignedIn(uint64_t min, uint64_t max)
    : CLI::Validator(std::to_string(min) + ".." + std::to_string(max)) {
    // An empty string tells CLI11 that the value is accepted. The bounds are captured by value
    // because the function outlives the constructor.
    func_ = [min, max](std::string& text) -> std::string {
        const std::string range = "from " + std::to_string(min) + " to " + std::to_string(max);
        // This test comes first because parse_unsigned accepts leading zeros, so "010" would
        // otherwise pass. A value out of range gets the general message below instead.
        if (has_leading_zero(text) && parse_unsigned(text, min, max)) {
            return "must be a decimal number " + range + " without leading zeros, not '" + text + "'";
        }
        if (parse_unsigned(text, min, max)) return {};
        return "must be a whole number " + range + ", not '" + text + "'";
    };
}

DecimalIn::DecimalIn(double min, double max) : CLI::Validator(number_text(min) + ".." + number_text(max)) {
    func_ = [min, max](std::string& text) -> std::string {
        if (parse_decimal(text, min, max)) return {};
        return "must be a decimal number from " + number_text(min) + " to " + number_text(max) +
               " (digits and a point, no leading zero), not '" + text + "'";
    };
}

DurationIn::DurationIn(uint64_t min_ns, uint64_t max_ns)
    : CLI::Validator(format_duration(min_ns) + ".." + format_duration(max_ns)) {
    func_ = [min_ns, max_ns](std::string& text) -> std::string {
        if (parse_duration_ns(text, min_ns, max_ns)) return {};
        return "must be a duration from " + format_duration(min_ns) + " to " + format_duration(max_ns) +
               ", a decimal number and a unit (ns, us, ms, s, min, h), not '" + text + "'";
    };
}

}  // namespace qm::tools
