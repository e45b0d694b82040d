// Nanoseconds as seconds against std::to_chars of the same double: every
// power of ten, values with trailing zeros, the edges of the fast digits and
// a few hundred thousand random values of every length, both signs; and
// doubles as std::to_chars writes them.
#include "qm-json/output/seconds_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace qm::json::output {
namespace {

std::string expected(uint64_t ns, bool negative) {
    const double seconds = static_cast<double>(ns) / 1e9;
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, negative ? -seconds : seconds).ptr);
}

std::string actual(uint64_t ns, bool negative) {
    char buf[kMaxSecondsText];
    return std::string(buf, format_seconds(buf, ns, negative));
}

TEST(SecondsTextTest, WritesWhatToCharsWritesForTheDouble) {
    std::vector<uint64_t> values = {0, 1, 9, 10, 999'999'999'999'999, 1'000'000'000'000'000, UINT64_MAX};
    for (uint64_t p = 1; p <= 10'000'000'000'000'000'000ull / 10; p *= 10) {
        for (const uint64_t m : {uint64_t{1}, uint64_t{3}, uint64_t{12}, uint64_t{999}}) {
            values.push_back(p * m);
            values.push_back(p * m + 1);
            values.push_back(p * m - 1);
        }
    }
    std::mt19937_64 random(5);
    for (int i = 0; i < 300000; ++i) {
        // Every length of digits alike, and as many trailing zeros.
        uint64_t v = random() >> (random() % 64);
        for (unsigned z = random() % 8; z > 0 && v < UINT64_MAX / 10; --z) v = v / 10 * 10;
        values.push_back(v);
    }
    for (const uint64_t v : values) {
        for (const bool negative : {false, true}) {
            if (v == 0 && negative) continue;  // never asked: a time before the start is not 0
            ASSERT_EQ(actual(v, negative), expected(v, negative)) << v << (negative ? " before" : "");
        }
    }
}

std::string to_chars_of(double v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

TEST(SecondsTextTest, WritesAnyDoubleAsToCharsDoes) {
    // The exact decimals of few binary fractional digits, at and around the
    // edges of that fast path (2^20, 2^-10, an eleventh binary digit), and
    // doubles of every kind beyond it.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  0.5,
                                  0.75,
                                  1.25,
                                  3.5,
                                  48000,
                                  100000,
                                  1e-4,
                                  0.0009765625,
                                  0.00048828125,
                                  1048575.9990234375,
                                  1048576,
                                  1048576.5,
                                  1e21,
                                  1e-7,
                                  123456.789,
                                  0.1,
                                  1.0 / 3,
                                  std::ldexp(1.0, -1074),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 random(9);
    for (int i = 0; i < 300000; ++i) {
        const auto whole = static_cast<double>(random() >> (random() % 44 + 20));  // below 2^44
        const int fraction = static_cast<int>(random() % 13);                      // up to 12 binary digits
        values.push_back(std::ldexp(whole, -fraction));
        values.push_back(std::bit_cast<double>(random()));  // anything at all
        values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(random()))));
    }
    for (const double v : values) {
        for (const double signed_v : {v, -v}) {
            char buf[kMaxSecondsText];
            ASSERT_EQ(std::string(buf, format_shortest(buf, signed_v)), to_chars_of(signed_v)) << signed_v;
        }
    }
}

}  // namespace
}  // namespace qm::json::output
