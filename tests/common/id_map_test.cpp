/*
 * Checks a map that keeps equal-sized entries in one block indexed by id: how it starts zeroed,
 * grows on a write past its end, clears and is cleaned up, and what stays unchanged when a step
 * fails. The wrapper gives typed access to 64-bit entries and releases the block, while tests of
 * odd or empty states set up the bare structure by hand. Failures of memory come from
 * failing_heap, armed just before the call under test and disarmed after it; its count of live
 * blocks also shows leaks.
 */
#include "quillmark/id_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "failing_heap.h"

namespace {

// A map of 64-bit entries that releases itself.
struct Map {
    IdMap_t idm{};
    // EXPECT_TRUE and not ASSERT_TRUE, because a fatal assertion returns from its function and
    // cannot be used in a constructor.
    explicit Map(uint32_t count) { EXPECT_TRUE(qm_id_map_init(&idm, sizeof(uint64_t), count)); }
    ~Map() { qm_id_map_cleanup(&idm); }
    // The id must be below entry_count: past the end the read gives null, which memcpy would
    // follow.
    uint64_t get(uint32_t id) const {
        uint64_t v = 0;
        std::memcpy(&v, qm_id_map_read(&idm, id), sizeof v);
        return v;
    }
    // An id past the end makes the map grow, and the block may then move, so an entry pointer
    // obtained earlier must not be used after this.
    void put(uint32_t id, uint64_t v) {
        void* entry = qm_id_map_write(&idm, id);
        ASSERT_NE(entry, nullptr);
        std::memcpy(entry, &v, sizeof v);
    }
};

TEST(IdMapInit, GivesZeroedEntries) {
    Map m(64);
    EXPECT_EQ(m.idm.entry_count, 64u);
    EXPECT_EQ(m.idm.entry_size, 8u);
    for (uint32_t id = 0; id < 64; ++id) EXPECT_EQ(m.get(id), 0u);
    // Ids run from 0 to 63, so 64 is the first one outside.
    EXPECT_EQ(qm_id_map_read(&m.idm, 64), nullptr);
}

TEST(IdMapInit, RejectsZeroSizeOrCountAndLeavesMapUntouched) {
    // Made-up field values, so any write to them would show. The pointer is not a heap block, so
    // this map must not be cleaned up.
    IdMap_t idm{reinterpret_cast<void*>(0x1), 3, 5};
    EXPECT_FALSE(qm_id_map_init(&idm, 0, 64));
    EXPECT_FALSE(qm_id_map_init(&idm, 8, 0));
    EXPECT_EQ(idm.buffer, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(idm.entry_size, 3u);
    EXPECT_EQ(idm.entry_count, 5u);
}

TEST(IdMapInit, RejectsBlockLargerThanAddressSpace) {
    IdMap_t idm{};
    // Three entries of half the largest size_t need about one and a half times what size_t can
    // hold, so the request must fail before anything is allocated.
    EXPECT_FALSE(qm_id_map_init(&idm, std::numeric_limits<size_t>::max() / 2, 3));
    EXPECT_EQ(idm.buffer, nullptr);
    EXPECT_EQ(idm.entry_count, 0u);
}

TEST(IdMapInit, FailsWithoutMemory) {
    IdMap_t idm{};
    failing_heap::fail_at(1);
    EXPECT_FALSE(qm_id_map_init(&idm, 8, 64));
    failing_heap::disarm();
    EXPECT_EQ(idm.buffer, nullptr);
    EXPECT_EQ(idm.entry_count, 0u);
    EXPECT_EQ(idm.entry_size, 0u);
}

struct Growth {
    uint32_t initial;
    uint32_t id;
    uint32_t expected_count;
};
// GoogleTest finds this by argument type and uses it to print the parameter when a case fails.
void PrintTo(const Growth& g, std::ostream* os) {
    *os << "id " << g.id << " in " << g.initial << " entries grows to " << g.expected_count;
}

class IdMapGrowth : public ::testing::TestWithParam<Growth> {};

// The new count is the larger of twice the old count and id + 1. Old entries must survive the
// growth, and new ones must be zero except the one written.
TEST_P(IdMapGrowth, GrowsByDoublingOrToTheId) {
    const Growth g = GetParam();
    Map m(g.initial);
    // Distinct nonzero values, so an entry that was lost or shifted by the growth would show.
    for (uint32_t id = 0; id < g.initial; ++id) m.put(id, 1000 + id);
    m.put(g.id, 7);
    EXPECT_EQ(m.idm.entry_count, g.expected_count);
    for (uint32_t id = 0; id < g.initial; ++id) EXPECT_EQ(m.get(id), 1000u + id) << id;
    for (uint32_t id = g.initial; id < g.expected_count; ++id) {
        EXPECT_EQ(m.get(id), id == g.id ? 7u : 0u) << id;
    }
}

// From 64 entries, ids 64 and 127 both fit in the doubled 128, while 128 needs 129 and 200 needs
// 201, so there the id decides.
INSTANTIATE_TEST_SUITE_P(Figures, IdMapGrowth,
                         ::testing::Values(Growth{64, 64, 128}, Growth{64, 128, 129}, Growth{64, 1000, 1001},
                                           Growth{128, 128, 256}, Growth{64, 200, 201}, Growth{64, 127, 128}),
                         [](const auto& info) {
                             // Test names must be unique and limited to letters, digits and
                             // underscores; id and starting count together tell the cases apart.
                             return "id_" + std::to_string(info.param.id) + "_in_" +
                                    std::to_string(info.param.initial);
                         });

TEST(IdMapWrite, ExistingEntryKeepsItsContents) {
    Map m(4);
    m.put(2, 42);
    // Asking to write an id already inside the map returns its slot without zeroing it or growing
    // the map.
    void* again = qm_id_map_write(&m.idm, 2);
    EXPECT_EQ(again, qm_id_map_read(&m.idm, 2));
    EXPECT_EQ(m.get(2), 42u);
    EXPECT_EQ(m.idm.entry_count, 4u);
}

TEST(IdMapWrite, FailedGrowthLeavesMapAsItWas) {
    Map m(64);
    m.put(3, 33);
    // Kept so that the check below can show that a failed growth neither moved nor replaced the
    // block.
    void* block = m.idm.buffer;
    failing_heap::fail_at(1);
    EXPECT_EQ(qm_id_map_write(&m.idm, 64), nullptr);
    failing_heap::disarm();
    EXPECT_EQ(m.idm.buffer, block);
    EXPECT_EQ(m.idm.entry_count, 64u);
    EXPECT_EQ(m.get(3), 33u);
}

TEST(IdMapWrite, LargestIdCannotBeHeld) {
    Map m(64);
    // Holding this id would take 2^32 entries, one more than a 32-bit entry_count can express.
    EXPECT_EQ(qm_id_map_write(&m.idm, std::numeric_limits<uint32_t>::max()), nullptr);
    EXPECT_EQ(m.idm.entry_count, 64u);
}

TEST(IdMapWrite, GrownSizeBeyondAddressSpaceFails) {
    // 2^40-byte entries: 64 of them fit in size_t, 2^31 of them do not.
    // The block is never touched: the size check comes before the resize.
    uint64_t stand_in = 0;
    IdMap_t idm{};
    const size_t huge = size_t{1} << 40;
    idm.entry_size = huge;
    idm.entry_count = 1;
    // The buffer is a local variable and not a heap block, so this map is never passed to cleanup.
    idm.buffer = &stand_in;
    EXPECT_EQ(qm_id_map_write(&idm, 1u << 31), nullptr);
    EXPECT_EQ(idm.entry_count, 1u);
    EXPECT_EQ(idm.buffer, &stand_in);
}

// Maps without a block: none may hand out an entry or touch memory.
TEST(IdMapWithoutBlock, ReadWriteAndClearFindNothing) {
    struct Case {
        const char* what;
        IdMap_t (*make)();
    };
    const Case cases[] = {
        {"zero-filled", [] { return IdMap_t{}; }},
        {"cleaned up",
         [] {
             IdMap_t idm{};
             EXPECT_TRUE(qm_id_map_init(&idm, 8, 64));
             qm_id_map_cleanup(&idm);
             return idm;
         }},
        {"failed init of a zero-filled map",
         [] {
             IdMap_t idm{};
             failing_heap::fail_at(1);
             EXPECT_FALSE(qm_id_map_init(&idm, 8, 64));
             failing_heap::disarm();
             return idm;
         }},
        {"failed init of a ready map keeps its size and count",
         [] {
             IdMap_t idm{};
             EXPECT_TRUE(qm_id_map_init(&idm, 8, 64));
             qm_id_map_cleanup(&idm);
             idm.entry_size = 8;    // as a failed init leaves them: no block,
             idm.entry_count = 64;  // the earlier size and count
             failing_heap::fail_at(1);
             EXPECT_FALSE(qm_id_map_init(&idm, 16, 32));
             failing_heap::disarm();
             EXPECT_EQ(idm.entry_size, 8u);
             EXPECT_EQ(idm.entry_count, 64u);
             return idm;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IdMap_t idm = c.make();
        EXPECT_EQ(idm.buffer, nullptr);
        // Size and count differ between the cases, 0 in some and 8 and 64 in the last, so the
        // later checks compare with a snapshot.
        const IdMap_t before = idm;
        // With the leftover count of 64, ids 0, 5 and 63 look valid although there is no block, so
        // checking the count alone would not be enough to refuse them.
        for (uint32_t id : {0u, 5u, 63u, 64u, 1000u}) {
            EXPECT_EQ(qm_id_map_write(&idm, id), nullptr) << id;
            EXPECT_EQ(qm_id_map_read(&idm, id), nullptr) << id;
            qm_id_map_clear(&idm, id);
        }
        EXPECT_EQ(idm.buffer, before.buffer);
        EXPECT_EQ(idm.entry_size, before.entry_size);
        EXPECT_EQ(idm.entry_count, before.entry_count);
        qm_id_map_cleanup(&idm);
        qm_id_map_cleanup(&idm);
        EXPECT_EQ(failing_heap::live_blocks(), 0);
    }
}

TEST(IdMapClear, ZeroesOnlyThatEntryAndIgnoresIdsBeyond) {
    Map m(8);
    for (uint32_t id = 0; id < 8; ++id) m.put(id, id + 1);
    qm_id_map_clear(&m.idm, 3);
    // Unlike a write, clearing an id past the end does not grow the map: 8 is the first id
    // outside, and 2^30 is far beyond.
    qm_id_map_clear(&m.idm, 8);
    qm_id_map_clear(&m.idm, 1u << 30);
    EXPECT_EQ(m.idm.entry_count, 8u);
    for (uint32_t id = 0; id < 8; ++id) EXPECT_EQ(m.get(id), id == 3 ? 0u : id + 1) << id;
}

TEST(IdMapCleanup, ZeroesFieldsAndIsSafeTwice) {
    IdMap_t idm{};
    ASSERT_TRUE(qm_id_map_init(&idm, 8, 16));
    qm_id_map_cleanup(&idm);
    EXPECT_EQ(idm.buffer, nullptr);
    EXPECT_EQ(idm.entry_size, 0u);
    EXPECT_EQ(idm.entry_count, 0u);
    // The first call left a null buffer and zero counts, so the second has nothing to release.
    qm_id_map_cleanup(&idm);
    EXPECT_EQ(qm_id_map_read(&idm, 0), nullptr);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
}

}  // namespace
