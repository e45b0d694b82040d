/*
 * Writes doubles as their shortest decimal text, with integer arithmetic where the exact digits
 * are that text and std::to_chars elsewhere. format_seconds and format_shortest each reduce a
 * value to an integer times a power of ten and pass it to put_decimal, which chooses the notation.
 * They write the sign first, as put_decimal handles magnitudes only.
 */
#include "qm-json/output/seconds_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "qm-json/output/number_format.h"

namespace qm::json::output {

namespace {

// value * 10^power (value not 0), when its digits are the shortest text of
// the double it stands for: fixed or scientific, whichever is shorter.
char* put_decimal(char* p, uint64_t value, int power) {
    // value = digits * 10^(shift), the number digits * 10^(shift + power).
    int shift = 0;
    // A value of 0 would never leave this loop, so both callers keep it out.
    while (value % 10 == 0) {
        value /= 10;
        ++shift;
    }
    char digits[kMaxNumberText];
    const auto k = static_cast<int>(format_unsigned(digits, value) - digits);
    const int last = shift + power;     // the power of ten of the last digit
    const int exponent = k - 1 + last;  // in scientific form
    // Digits, a point if there are several, "e" with its sign, then two or three exponent digits.
    // For 1000 ns, k is 1 and last is -6: 5 characters as 1e-06 against 8 as 0.000001.
    const int scientific = k + (k > 1 ? 1 : 0) + 2 + (exponent >= 100 || exponent <= -100 ? 3 : 2);
    const int fixed = last >= 0 ? k + last : k + last > 0 ? k + 1 : 2 - last;
    // A tie goes to fixed notation, as in std::to_chars: 0.001 and 1e-03 both take five
    // characters.
    if (fixed <= scientific) {
        if (last >= 0) {
            std::memcpy(p, digits, static_cast<size_t>(k));
            std::memset(p + k, '0', static_cast<size_t>(last));
            return p + k + last;
        }
        if (k + last > 0) {
            const int whole = k + last;
            std::memcpy(p, digits, static_cast<size_t>(whole));
            p[whole] = '.';
            std::memcpy(p + whole + 1, digits + whole, static_cast<size_t>(k - whole));
            return p + k + 1;
        }
        p[0] = '0';
        p[1] = '.';
        std::memset(p + 2, '0', static_cast<size_t>(-last - k));
        std::memcpy(p + 2 + (-last - k), digits, static_cast<size_t>(k));
        return p + 2 - last;
    }
    *p++ = digits[0];
    if (k > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, static_cast<size_t>(k - 1));
        p += k - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 100) *p++ = static_cast<char>('0' + magnitude / 100);
    *p++ = static_cast<char>('0' + magnitude / 10 % 10);
    *p++ = static_cast<char>('0' + magnitude % 10);
    return p;
}

}  // namespace

char* format_seconds(char* p, uint64_t ns, bool negative) {
    constexpr uint64_t kFifteenDigits = 1'000'000'000'000'000ull;
    if (ns >= kFifteenDigits) {
        const double seconds = static_cast<double>(ns) / 1e9;
        return std::to_chars(p, p + kMaxSecondsText, negative ? -seconds : seconds).ptr;
    }
    if (negative && ns != 0) *p++ = '-';
    if (ns == 0) {
        *p = '0';
        return p + 1;
    }
    return put_decimal(p, ns, -9);
}

char* format_shortest(char* p, double v) {
    constexpr double kBelow = 1 << 20;
    constexpr double kScale = 1 << 10;
    const double magnitude = std::fabs(v);
    const double scaled = magnitude * kScale;  // exact: a power of two
    // NaN and infinity fail the first comparison, and zero goes to std::to_chars because
    // put_decimal cannot take it.
    if (magnitude < kBelow && magnitude != 0 && scaled == std::floor(scaled)) {
        // magnitude = scaled / 2^10 = scaled * 5^10 / 10^10, exactly.
        constexpr uint64_t kFiveToTheTen = 9'765'625;
        if (std::signbit(v)) *p++ = '-';
        // The product stays below 2^30 * 5^10, about 1.05 * 10^16, so it fits. For 0.75, scaled is
        // 768 and the product 7500000000, which put_decimal reduces to 75 * 10^-2.
        return put_decimal(p, static_cast<uint64_t>(scaled) * kFiveToTheTen, -10);
    }
    return std::to_chars(p, p + kMaxSecondsText, v).ptr;
}

}  // namespace qm::json::output
