#include "qm-json/output/number_format.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace qm::json::output {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPow10[20] = {1ull,
                                 10ull,
                                 100ull,
                                 1000ull,
                                 10000ull,
                                 100000ull,
                                 1000000ull,
                                 10000000ull,
                                 100000000ull,
                                 1000000000ull,
                                 10000000000ull,
                                 100000000000ull,
                                 1000000000000ull,
                                 10000000000000ull,
                                 100000000000000ull,
                                 1000000000000000ull,
                                 10000000000000000ull,
                                 100000000000000000ull,
                                 1000000000000000000ull,
                                 10000000000000000000ull};

// The eight decimal digits of v < 10^8 as byte values 0 to 9, the most
// significant in the lowest byte (the first in memory), computed in lanes of
// one register rather than one division after another: v splits into two
// halves of four digits, each half into two pairs, each pair into two digits.
// The multiply-shift divisions are exact in these ranges (x / 100 for
// x < 43699, x / 10 for x < 179), and no lane's product reaches the next.
uint64_t eight_digits(uint32_t v) {
    const uint64_t halves = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
    const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
    const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
    return tens | ((pairs - tens * 10) << 8);
}

constexpr uint64_t kAsciiZeros = 0x3030303030303030ull;

// Exactly eight digits, leading zeros included.
void put_eight(char* p, uint32_t v) {
    const uint64_t text = eight_digits(v) + kAsciiZeros;
    std::memcpy(p, &text, 8);
}

// v < 10^8 without leading zeros. Short values, the most common, by pairs;
// longer ones all at once, writing eight bytes of which only the digits
// count.
char* put_short(char* p, uint32_t v) {
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    if (v < 100) {
        std::memcpy(p, kPairs + 2 * v, 2);
        return p + 2;
    }
    if (v < 10000) {
        const uint32_t high = v / 100;
        const uint32_t low = v % 100;
        if (high < 10) {
            *p = static_cast<char>('0' + high);
            std::memcpy(p + 1, kPairs + 2 * low, 2);
            return p + 3;
        }
        std::memcpy(p, kPairs + 2 * high, 2);
        std::memcpy(p + 2, kPairs + 2 * low, 2);
        return p + 4;
    }
    const uint64_t digits = eight_digits(v);
    const unsigned leading = static_cast<unsigned>(std::countr_zero(digits)) / 8;
    const uint64_t text = (digits + kAsciiZeros) >> (8 * leading);
    std::memcpy(p, &text, 8);
    return p + 8 - leading;
}

}  // namespace

char* format_unsigned(char* p, uint64_t v) {
    if (v < 100000000) return put_short(p, static_cast<uint32_t>(v));
    // Eight digits at a time from the right, the leading part as it comes.
    const uint64_t high = v / 100000000;
    const auto low = static_cast<uint32_t>(v % 100000000);
    if (high < 100000000) {
        p = put_short(p, static_cast<uint32_t>(high));
    } else {
        p = put_short(p, static_cast<uint32_t>(high / 100000000));
        put_eight(p, static_cast<uint32_t>(high % 100000000));
        p += 8;
    }
    put_eight(p, low);
    return p + 8;
}

char* format_signed(char* p, int64_t v) {
    uint64_t magnitude = static_cast<uint64_t>(v);
    if (v < 0) {
        *p++ = '-';
        magnitude = 0 - magnitude;
    }
    return format_unsigned(p, magnitude);
}

namespace {

using u128 = unsigned __int128;

u128 pow10_wide(unsigned k) {
    if (k < 20) return kPow10[k];
    return static_cast<u128>(kPow10[k - 19]) * kPow10[19];
}

// |v| = m * 2^e scaled by 10^-s: floor in *q, and how the rest compares with
// one half (-1, 0, 1). False where the exact arithmetic would not fit in 128
// bits; the caller then takes the general path.
bool scale(uint64_t m, int e, int s, uint64_t* q, int* half) {
    if (s <= 0) {
        const unsigned t = static_cast<unsigned>(-s);
        if (t > 22) return false;  // m * 10^t stays below 2^127
        const u128 n = static_cast<u128>(m) * pow10_wide(t);
        if (e >= 0) {
            if (e >= 64 || (n >> (64 - e)) != 0) return false;
            *q = static_cast<uint64_t>(n << e);
            *half = -1;
            return true;
        }
        const unsigned shift = static_cast<unsigned>(-e);
        if (shift > 127) return false;
        const u128 whole = n >> shift;
        if ((whole >> 64) != 0) return false;
        const u128 rest = n - (whole << shift);
        const u128 one_half = static_cast<u128>(1) << (shift - 1);
        *q = static_cast<uint64_t>(whole);
        *half = rest < one_half ? -1 : rest == one_half ? 0 : 1;
        return true;
    }
    if (s > 19) return false;
    uint64_t n = 0;
    uint64_t divisor = kPow10[s];
    if (e >= 0) {
        if (e >= 64 || (e > 0 && (m >> (64 - e)) != 0)) return false;
        n = m << e;
    } else {
        const unsigned shift = static_cast<unsigned>(-e);
        if (shift >= 64 || (divisor >> (64 - shift)) != 0) return false;
        n = m;
        divisor <<= shift;
    }
    *q = n / divisor;
    const uint64_t rest = n % divisor;
    // rest < divisor, so comparing rest with divisor - rest cannot overflow.
    const uint64_t other = divisor - rest;
    *half = rest < other ? -1 : rest == other ? 0 : 1;
    return true;
}

// floor(log10(2^k)) for |k| up to a few thousand.
int floor_log10_pow2(int k) { return (k * 78913) >> 18; }

char* general_path(char* p, double v) {
    return std::to_chars(p, p + kMaxNumberText, v, std::chars_format::general, 6).ptr;
}

}  // namespace

// "%g" is "%.6g": six significant digits, correctly rounded with ties to even
// on the exact binary value; plain notation when the decimal exponent X is in
// [-4, 6), else d.ddddde±XX; trailing zeros and a bare point dropped.
char* format_general(char* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const unsigned biased = static_cast<unsigned>(bits >> 52) & 0x7FF;
    uint64_t m = bits & ((1ull << 52) - 1);
    int e = -1074;
    if (biased != 0) {
        m |= 1ull << 52;
        e = static_cast<int>(biased) - 1075;
    }
    if (m == 0) {
        if (negative) *p++ = '-';
        *p = '0';
        return p + 1;
    }
    const int zeros = std::countr_zero(m);
    m >>= zeros;
    e += zeros;

    const int log2 = e + 63 - std::countl_zero(m);
    int x = floor_log10_pow2(log2);  // the decimal exponent, or one below it
    uint64_t q = 0;
    int half = 0;
    if (!scale(m, e, x - 5, &q, &half)) return general_path(p, v);
    if (q >= 1000000) {
        ++x;
        if (!scale(m, e, x - 5, &q, &half)) return general_path(p, v);
    }
    if (half > 0 || (half == 0 && (q & 1) != 0)) ++q;
    if (q == 1000000) {
        q = 100000;
        ++x;
    }

    char eight[8];
    put_eight(eight, static_cast<uint32_t>(q));
    const char* digits = eight + 2;  // q < 10^6
    unsigned last = 5;               // the last digit that is not a trailing zero
    while (last > 0 && digits[last] == '0') --last;

    if (negative) *p++ = '-';
    if (x >= -4 && x < 6) {
        if (x >= 0) {
            const unsigned whole = static_cast<unsigned>(x) + 1;
            std::memcpy(p, digits, whole);
            p += whole;
            if (last >= whole) {
                *p++ = '.';
                std::memcpy(p, digits + whole, last + 1 - whole);
                p += last + 1 - whole;
            }
            return p;
        }
        std::memcpy(p, "0.0000", 2 + static_cast<unsigned>(-x - 1));
        p += 2 + (-x - 1);
        std::memcpy(p, digits, last + 1);
        return p + last + 1;
    }
    *p++ = digits[0];
    if (last > 0) {
        *p++ = '.';
        std::memcpy(p, digits + 1, last);
        p += last;
    }
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    const unsigned exponent = static_cast<unsigned>(x < 0 ? -x : x);
    if (exponent >= 100) {
        *p++ = static_cast<char>('0' + exponent / 100);
        std::memcpy(p, kPairs + 2 * (exponent % 100), 2);
    } else {
        std::memcpy(p, kPairs + 2 * exponent, 2);
    }
    return p + 2;
}

}  // namespace qm::json::output
