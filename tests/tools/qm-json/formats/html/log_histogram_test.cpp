// The latency distribution: bins that hold what they claim, quantiles within
// the stated error, and exact counts and extremes.
#include "qm-json/formats/html/log_histogram.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qm::json::formats::html {
namespace {

TEST(LogHistogram, EveryValueFallsInABinThatHoldsIt) {
    const uint64_t values[] = {0,
                               1,
                               31,
                               32,
                               33,
                               63,
                               64,
                               65,
                               1000,
                               4095,
                               4096,
                               123'456'789,
                               1ull << 40,
                               (1ull << 40) + 12345,
                               UINT64_MAX - 1,
                               UINT64_MAX};
    for (const uint64_t v : values) {
        // The report names the value under test when a check in the loop fails.
        SCOPED_TRACE(v);
        const size_t bin = LogHistogram::bin_of(v);
        // Stops here on a bad index, because bounds_of is handed this bin next.
        ASSERT_LT(bin, LogHistogram::kBins);
        const LogHistogram::Bin b = LogHistogram::bounds_of(bin);
        EXPECT_LE(b.lower, v);
        EXPECT_GE(b.upper, v);
        // No wider than 1/32 of its lower bound, exact below 64.
        EXPECT_LE(b.upper - b.lower, b.lower / 32);
        // The value after the upper bound must belong to another bin, so neighbouring bins do not
        // overlap. At UINT64_MAX the addition would wrap to 0 and the check would say nothing
        // about a neighbour.
        if (b.upper != UINT64_MAX) {
            EXPECT_NE(LogHistogram::bin_of(b.upper + 1), bin);
        }
    }
}

TEST(LogHistogram, QuantilesAreWithinTheBinErrorAndExtremesExact) {
    LogHistogram h;
    // 1..100000 ns, shuffled by a stride coprime to the count.
    constexpr uint64_t kCount = 100'000;
    // Every value from 1 to 100,000 occurs exactly once: i = 0 gives 1, i = 1 gives 7920, and i =
    // 13 gives 102,947 % 100,000 + 1 = 2948.
    for (uint64_t i = 0; i < kCount; ++i) h.add((i * 7919) % kCount + 1);
    EXPECT_EQ(h.count(), kCount);
    EXPECT_EQ(h.min(), 1u);
    EXPECT_EQ(h.max(), kCount);
    EXPECT_DOUBLE_EQ(h.mean(), (kCount + 1) / 2.0);
    const std::pair<double, double> quantiles[] = {
        {0.5, 50'000}, {0.9, 90'000}, {0.99, 99'000}, {1.0, 100'000}};
    for (const auto& [q, exact] : quantiles) {
        SCOPED_TRACE(q);
        // Half of the 1/32 bin width allowed above: the median may be off by 50,000 / 64 = 781.25.
        EXPECT_LE(std::fabs(static_cast<double>(h.quantile(q)) - exact), exact / 64);
    }
    uint64_t binned = 0;
    // A value lost or counted twice between the bins would change this sum.
    for (const auto& b : h.bins()) binned += b.count;
    EXPECT_EQ(binned, kCount);
}

TEST(LogHistogram, SmallValuesAndSingleValuesAreExact) {
    LogHistogram h;
    for (uint64_t v : {3, 1, 2, 5, 4}) h.add(v);
    EXPECT_EQ(h.quantile(0.5), 3u);
    EXPECT_EQ(h.quantile(0.0), 1u);
    EXPECT_EQ(h.quantile(1.0), 5u);

    LogHistogram one;
    // Far above 64, so its bin may hold other values too, yet each quantile must give back the
    // very value added.
    one.add(1'234'567);
    for (double q : {0.0, 0.5, 0.99}) EXPECT_EQ(one.quantile(q), 1'234'567u);

    // With nothing added a quantile is 0 rather than an error, and there are no bins to draw.
    const LogHistogram empty;
    EXPECT_EQ(empty.quantile(0.5), 0u);
    EXPECT_TRUE(empty.bins().empty());
}

}  // namespace
}  // namespace qm::json::formats::html
