#include "number_option.h"

#include <string>

namespace qm::tools {

std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t min, uint64_t max) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

UnsignedIn::UnsignedIn(uint64_t min, uint64_t max)
    : CLI::Validator(std::to_string(min) + ".." + std::to_string(max)) {
    func_ = [min, max](std::string& text) -> std::string {
        if (parse_unsigned(text, min, max)) return {};
        return "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
               ", not '" + text + "'";
    };
}

}  // namespace qm::tools
