// The report's journeys in flight against std::map by id: found, the oldest
// first, removed from anywhere, and visited in the order they began, with
// more steps than an entry holds inline.
#include "qm-json/formats/html/journeys_in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace qm::json::formats::html {
namespace {

void expect_steps(const JourneysInFlight::Journey& j, const std::vector<uint64_t>& times) {
    ASSERT_EQ(j.steps, times.size());
    for (size_t s = 0; s < j.steps; ++s) EXPECT_EQ(j.step(s).time, times[s]);
}

TEST(JourneysInFlightTest, BehaveAsAMapByIdWithTheOldestFirst) {
    size_t longest = 0;
    JourneysInFlight journeys;
    std::map<uint64_t, std::vector<uint64_t>> model;  // id -> step times
    std::mt19937_64 random(3);
    uint64_t next_id = 1;
    for (int round = 0; round < 40000; ++round) {
        const uint64_t pick = random() % 16;
        switch (pick < 2 ? 0 : pick < 12 ? 1 : pick < 15 ? 2 : 3) {
            case 0: {  // a new journey; ids only grow, some are skipped
                next_id += 1 + random() % 3;
                journeys.add(next_id, 0, 1).add({"first", 0, next_id});
                model[next_id] = {next_id};
                break;
            }
            case 1: {  // a step of a journey, maybe one that is gone
                const uint64_t id = next_id - random() % 8;
                JourneysInFlight::Journey* j = journeys.find(id);
                ASSERT_EQ(j != nullptr, model.count(id) == 1) << id;
                if (j == nullptr) break;
                j->add({"step", 1, static_cast<uint64_t>(round)});
                model[id].push_back(static_cast<uint64_t>(round));
                longest = std::max(longest, model[id].size());
                break;
            }
            case 2: {  // the end of one
                const uint64_t id = next_id - random() % 64;
                JourneysInFlight::Journey* j = journeys.find(id);
                ASSERT_EQ(j != nullptr, model.count(id) == 1) << id;
                if (j == nullptr) break;
                expect_steps(*j, model[id]);
                journeys.remove(*j);
                model.erase(id);
                break;
            }
            case 3: {  // the oldest forgotten
                JourneysInFlight::Journey* j = journeys.oldest();
                ASSERT_EQ(j == nullptr, model.empty());
                if (j == nullptr) break;
                ASSERT_EQ(j->id, model.begin()->first);
                expect_steps(*j, model.begin()->second);
                journeys.remove(*j);
                model.erase(model.begin());
                break;
            }
        }
        ASSERT_EQ(journeys.size(), model.size());
    }
    auto expected = model.begin();
    journeys.each([&](const JourneysInFlight::Journey& j) {
        ASSERT_NE(expected, model.end());
        EXPECT_EQ(j.id, expected->first);
        expect_steps(j, expected->second);
        ++expected;
    });
    EXPECT_EQ(expected, model.end());
    EXPECT_GT(longest, 8u) << "no journey had more steps than an entry holds";
}

}  // namespace
}  // namespace qm::json::formats::html
