#include "qm-json/output/seconds_text.h"

#include <charconv>
#include <cstring>

#include "qm-json/output/number_format.h"

namespace qm::json::output {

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
    // ns = digits * 10^(shift), the value digits * 10^(shift - 9).
    int shift = 0;
    while (ns % 10 == 0) {
        ns /= 10;
        ++shift;
    }
    char digits[kMaxNumberText];
    const auto k = static_cast<int>(format_unsigned(digits, ns) - digits);
    const int last = shift - 9;         // the power of ten of the last digit
    const int exponent = k - 1 + last;  // in scientific form
    const int scientific = k + (k > 1 ? 1 : 0) + 2 + (exponent >= 100 || exponent <= -100 ? 3 : 2);
    const int fixed = last >= 0 ? k + last : k + last > 0 ? k + 1 : 2 - last;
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

}  // namespace qm::json::output
