// The column reduction of dense series: what it must keep whatever the
// length, and that it is exact while columns hold few samples.
#include "qm-json/formats/html/time_buckets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qm::json::formats::html {
namespace {

bool holds(const std::vector<Sample>& shape, uint64_t time, double value) {
    return std::any_of(shape.begin(), shape.end(),
                       [&](const Sample& s) { return s.time == time && s.value == value; });
}

TEST(TimeBuckets, OneSpikeAndOneDipInTenMillionSamplesSurvive) {
    constexpr uint64_t kSamples = 10'000'000;
    constexpr uint64_t kSpike = 7'345'678, kDip = 1'234'567;
    TimeBuckets b(2048);
    for (uint64_t i = 0; i < kSamples; ++i) {
        // A busy signal between 40 and 60, 100 ns apart.
        double v = 50 + 10 * std::sin(static_cast<double>(i) / 977.0);
        if (i == kSpike) v = 5000;
        if (i == kDip) v = -5000;
        b.add(i * 100, v);
    }
    const std::vector<Sample> shape = b.shape();
    EXPECT_EQ(b.samples(), kSamples);
    EXPECT_TRUE(b.reduced());
    EXPECT_LE(shape.size(), 4u * 2048);
    EXPECT_LE(b.last_index() - b.first_index() + 1, 2048u);
    EXPECT_TRUE(holds(shape, kSpike * 100, 5000)) << "the spike is gone";
    EXPECT_TRUE(holds(shape, kDip * 100, -5000)) << "the dip is gone";
    EXPECT_TRUE(std::is_sorted(shape.begin(), shape.end(),
                               [](const Sample& a, const Sample& c) { return a.time < c.time; }));
    // Counts and sums survive every merge.
    uint64_t count = 0;
    for (size_t i = b.first_index(); i <= b.last_index(); ++i) count += b.column(i).count;
    EXPECT_EQ(count, kSamples);
}

TEST(TimeBuckets, FewSamplesComeBackExactlyAndInTimeOrder) {
    // Far apart, out of order, one before the first column: no column merges
    // two of them, so nothing is reduced.
    TimeBuckets b(64);
    b.add(5'000'000, 3);
    b.add(1'000, -2.5);
    b.add(9'999'999, 7);
    b.add(2'500'000, 0);
    const std::vector<Sample> shape = b.shape();
    ASSERT_EQ(shape.size(), 4u);
    EXPECT_FALSE(b.reduced());
    const Sample expected[] = {{1'000, -2.5}, {2'500'000, 0}, {5'000'000, 3}, {9'999'999, 7}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(shape[i].time, expected[i].time) << i;
        EXPECT_EQ(shape[i].value, expected[i].value) << i;
    }
}

TEST(TimeBuckets, AColumnKeepsFirstSmallestLargestAndLast) {
    TimeBuckets b(16, 1'000);  // columns of at least 1 us
    const Sample in[] = {{100, 5}, {200, 9}, {300, 1}, {400, 4}, {500, 6}, {600, 3}};
    for (const Sample& s : in) b.add(s.time, s.value);
    const std::vector<Sample> shape = b.shape();
    ASSERT_EQ(shape.size(), 4u);
    EXPECT_TRUE(b.reduced());
    EXPECT_EQ(shape[0].value, 5);  // first
    EXPECT_EQ(shape[1].value, 9);  // largest
    EXPECT_EQ(shape[2].value, 1);  // smallest
    EXPECT_EQ(shape[3].value, 3);  // last
    EXPECT_EQ(b.column(0).count, 6u);
    EXPECT_EQ(b.column(0).sum, 28);
}

TEST(TimeBuckets, EveryColumnAfterManyWideningsHoldsExactlyItsSamples) {
    // Out of order within a wide span, so that columns merge again and again
    // (each time in place), with whole values so that sums are exact: every
    // column must equal its samples taken one by one.
    std::vector<Sample> in;
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint64_t time = static_cast<uint64_t>(i) * 9'973 + x % 400'000;
        in.push_back({time, static_cast<double>(static_cast<int64_t>(x >> 40) % 1000 - 500)});
    }
    TimeBuckets b(128, 1);
    for (const Sample& s : in) b.add(s.time, s.value);
    ASSERT_GT(b.width(), 1u << 10);
    uint64_t seen = 0;
    for (size_t c = b.first_index(); c <= b.last_index(); ++c) {
        const uint64_t from = c * b.width();
        const uint64_t to = from + b.width();
        TimeBuckets::Column expected;
        for (const Sample& s : in) {
            if (s.time < from || s.time >= to) continue;
            if (expected.count == 0) {
                expected.first = expected.last = expected.min = expected.max = s;
            } else {
                if (s.time < expected.first.time) expected.first = s;
                if (s.time >= expected.last.time) expected.last = s;
                if (s.value < expected.min.value) expected.min = s;
                if (s.value > expected.max.value) expected.max = s;
            }
            expected.count += 1;
            expected.sum += s.value;
        }
        const TimeBuckets::Column& got = b.column(c);
        SCOPED_TRACE(c);
        ASSERT_EQ(got.count, expected.count);
        seen += got.count;
        if (got.count == 0) continue;
        EXPECT_EQ(got.sum, expected.sum);
        EXPECT_EQ(got.first.time, expected.first.time);
        EXPECT_EQ(got.last.time, expected.last.time);
        EXPECT_EQ(got.min.value, expected.min.value);
        EXPECT_EQ(got.max.value, expected.max.value);
    }
    EXPECT_EQ(seen, in.size());
}

TEST(TimeBuckets, NonFiniteValuesAreLeftOut) {
    TimeBuckets b;
    b.add(1, NAN);
    b.add(2, INFINITY);
    b.add(3, 1);
    EXPECT_EQ(b.samples(), 1u);
}

}  // namespace
}  // namespace qm::json::formats::html
