// A session's states over time: exact while changes are sparse, bounded and
// faithful to what held longest when they are not.
#include "report/state_strip.h"

#include <gtest/gtest.h>

namespace qm::json::report {
namespace {

TEST(StateStrip, SparseChangesComeBackExactly) {
    StateStrip s(3, 2048);
    s.enter(1'000, 0);
    s.enter(1'500, 0);  // the same state again: no change
    s.enter(40'000, 2);
    s.enter(90'000, 1);
    s.finish(100'000);
    const auto segments = s.segments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].from, 1'000u);
    EXPECT_EQ(segments[0].state, 0u);
    EXPECT_EQ(segments[1].state, 2u);
    EXPECT_EQ(segments[2].to, 100'000u);
    EXPECT_EQ(s.changes(), 3u);
    EXPECT_FALSE(s.reduced());
}

TEST(StateStrip, AMillionFlipsShowWhatHeldLongestPerColumn) {
    StateStrip s(2, 256);
    // State 1 for 9 us, state 0 for 1 us, a million times over 10 s.
    uint64_t t = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        s.enter(t, 1);
        s.enter(t + 9'000, 0);
        t += 10'000;
    }
    s.finish(t);
    const auto segments = s.segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].state, 1u);
    EXPECT_EQ(segments[0].from, 0u);
    EXPECT_EQ(segments[0].to, t);
    EXPECT_EQ(s.changes(), 2'000'000u);
    EXPECT_TRUE(s.reduced());
}

}  // namespace
}  // namespace qm::json::report
