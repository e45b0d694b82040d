// A rate's columns: exact sums while the span fits, and sums that survive
// every widening when it grows.
#include "qm-json/formats/html/rate_columns.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qm::json::formats::html {
namespace {

TEST(RateColumns, FewOccurrencesLandInTheirMillisecond) {
    RateColumns r(4096, 1'000'000);
    r.add(2'500'000, 1);
    r.add(2'999'999, 1);
    r.add(7'000'000, 3);
    r.add(8'000'000, NAN);  // skipped, as the plotted line would
    EXPECT_EQ(r.width(), 1'000'000u);
    EXPECT_EQ(r.occurrences(), 3u);
    EXPECT_EQ(r.first_index(), 2u);
    EXPECT_EQ(r.last_index(), 7u);
    EXPECT_EQ(r.sum(2), 2);
    EXPECT_EQ(r.sum(5), 0);
    EXPECT_EQ(r.sum(7), 3);
}

TEST(RateColumns, ALongSpanWidensAndKeepsEverySum) {
    RateColumns r(4096, 1'000'000);
    // One a millisecond for 10 s, and one that comes last but is earlier
    // than the rest.
    for (uint64_t ms = 100; ms < 10'100; ++ms) r.add(ms * 1'000'000, 1);
    r.add(50'000'000, 5);
    EXPECT_EQ(r.width(), 4'000'000u) << "the narrowest that holds 10 s in 4096 columns";
    EXPECT_LE(r.last_index() - r.first_index() + 1, 4096u);
    EXPECT_EQ(r.occurrences(), 10'001u);
    double total = 0;
    for (size_t i = r.first_index(); i <= r.last_index(); ++i) total += r.sum(i);
    EXPECT_EQ(total, 10'005);
    EXPECT_EQ(r.sum(1'000), 4) << "four milliseconds in a column";
    EXPECT_EQ(r.sum(12), 5) << "the early one alone in its column";
}

}  // namespace
}  // namespace qm::json::formats::html
