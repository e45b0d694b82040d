// A session's states over time: exact while changes are sparse; bounded
// when they are not, with every state that held in a column still there.
#include "qm-json/formats/html/state_strip.h"

#include <gtest/gtest.h>

namespace qm::json::formats::html {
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

TEST(StateStrip, AMillionFlipsKeepEveryStatePerColumnAndExactTotals) {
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
    ASSERT_FALSE(segments.empty());
    EXPECT_LE(segments.size(), 256u);
    EXPECT_EQ(segments.front().from, 0u);
    EXPECT_EQ(segments.back().to, t);
    for (const StateStrip::Segment& g : segments) {
        SCOPED_TRACE(g.from);
        EXPECT_EQ(g.state, 1u) << "the state that held longest";
        ASSERT_EQ(g.mixed.size(), 2u) << "both states, each with its time";
        EXPECT_EQ(g.mixed[0].first, 1u);
        EXPECT_NEAR(static_cast<double>(g.mixed[0].second) / static_cast<double>(g.mixed[1].second), 9.0,
                    0.1);
    }
    EXPECT_EQ(s.held(), (std::vector<uint64_t>{1'000'000'000, 9'000'000'000}));
    EXPECT_EQ(s.entered(), (std::vector<uint64_t>{1'000'000, 1'000'000}));
    EXPECT_EQ(s.changes(), 2'000'000u);
    EXPECT_TRUE(s.reduced());
}

TEST(StateStrip, AStateShorterThanAColumnOrOfNoTimeStillShows) {
    StateStrip s(3, 4);
    uint64_t t = 0;
    // More changes than columns: state 2 holds for 10 ns of 4 ms, then state
    // 1 is entered and left at once.
    for (int i = 0; i < 4; ++i) {
        s.enter(t, 0);
        t += 500'000;
    }
    s.enter(t, 2);
    s.enter(t + 10, 0);
    s.enter(t + 1'000'000, 1);
    s.enter(t + 1'000'000, 0);
    s.finish(4'000'000);
    bool shows_two = false, shows_one = false;
    for (const StateStrip::Segment& g : s.segments()) {
        for (const auto& [state, ns] : g.mixed) {
            shows_two = shows_two || (state == 2 && ns == 10);
            shows_one = shows_one || (state == 1 && ns > 0);
        }
    }
    EXPECT_TRUE(shows_two) << "10 ns in a column of a millisecond";
    EXPECT_TRUE(shows_one) << "entered and left at once";
    EXPECT_EQ(s.held()[2], 10u);
    EXPECT_EQ(s.held()[1], 0u);
    EXPECT_EQ(s.entered()[1], 1u);
}

}  // namespace
}  // namespace qm::json::formats::html
