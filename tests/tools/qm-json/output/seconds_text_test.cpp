// Nanoseconds as seconds against std::to_chars of the same double: every
// power of ten, values with trailing zeros, the edges of the fast digits and
// a few hundred thousand random values of every length, both signs.
#include "qm-json/output/seconds_text.h"

#include <gtest/gtest.h>

#include <charconv>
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

}  // namespace
}  // namespace qm::json::output
