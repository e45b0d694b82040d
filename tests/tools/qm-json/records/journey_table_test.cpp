// The journey table and the id index against std::map, over long runs of
// additions and removals in a key space that keeps the table small, so that
// probe runs often wrap around the slots and are cut in the middle.
#include "qm-json/records/journey_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "qm-json/records/id_index.h"

namespace qm::json::records {
namespace {

TEST(JourneyTableTest, FindsWhatWasAddedAndNotWhatWasRemoved) {
    JourneyTable table(3);
    // (journey, values, signs) -> id
    using Key = std::tuple<size_t, uint64_t, uint64_t, uint64_t, bool>;
    std::map<Key, uint64_t> model;
    std::mt19937_64 random(7);
    const auto build = [&](const Key& k) {
        table.start_key(std::get<0>(k));
        table.add_value(std::get<1>(k), std::get<4>(k));
        table.add_value(std::get<2>(k), false);
        if (std::get<0>(k) == 1) table.add_value(std::get<3>(k), false);  // a longer key
    };
    uint64_t ids = 0;
    for (int round = 0; round < 20000; ++round) {
        Key k{random() % 2, random() % 10, random() % 10, random() % 3, random() % 2 == 0};
        if (std::get<0>(k) == 0) std::get<3>(k) = 0;
        build(k);
        const uint32_t e = table.find();
        const auto it = model.find(k);
        ASSERT_EQ(e != JourneyTable::kNone, it != model.end()) << round;
        if (e != JourneyTable::kNone) {
            ASSERT_EQ(table.at(e).id, it->second);
            table.remove(e);
            model.erase(it);
        } else {
            const uint32_t added = table.add(++ids);
            table.at(added).steps = 1;
            model.emplace(k, ids);
        }
        ASSERT_EQ(table.size(), model.size());
    }
    for (const auto& [k, id] : model) {
        build(k);
        const uint32_t e = table.find();
        ASSERT_NE(e, JourneyTable::kNone);
        EXPECT_EQ(table.at(e).id, id);
    }
}

TEST(IdIndexTest, FindsWhatWasAddedAndNotWhatWasRemoved) {
    IdIndex index;
    std::map<uint64_t, uint32_t> model;
    std::mt19937_64 random(11);
    for (int round = 0; round < 50000; ++round) {
        // Ids that share their low bits, and others far apart.
        const uint64_t id = round % 3 == 0 ? (random() % 300) << 32 : random() % 300;
        const uint32_t found = index.find(id);
        const auto it = model.find(id);
        ASSERT_EQ(found != IdIndex::kNone, it != model.end()) << round;
        if (it != model.end()) {
            ASSERT_EQ(found, it->second);
            index.remove(id);
            model.erase(it);
        } else {
            index.add(id, static_cast<uint32_t>(round));
            model.emplace(id, static_cast<uint32_t>(round));
        }
        ASSERT_EQ(index.size(), model.size());
    }
    for (const auto& [id, value] : model) EXPECT_EQ(index.find(id), value);
}

}  // namespace
}  // namespace qm::json::records
