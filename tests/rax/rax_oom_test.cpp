// Out-of-memory paths: each allocation an operation makes is failed in turn,
// and after every failure the tree must be sound, hold exactly its old keys,
// and have leaked nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "failing_heap.h"
#include "rax.h"
#include "rax_check.h"

using rax_check::bytes;
using rax_check::value;

namespace {

using Keys = std::vector<std::pair<std::string, std::uintptr_t>>;

rax* build(const Keys& keys) {
    rax* tree = raxNew();
    for (const auto& [key, v] : keys) raxInsert(tree, bytes(key), key.size(), value(v), nullptr);
    return tree;
}

struct InsertCase {
    const char* name;
    Keys setup;
    std::string key;
    std::uintptr_t data;
    bool may_keep_split;  // a compressed node split before the failure may stay split
};

const InsertCase kInserts[] = {
    {"compress the empty head", {}, "abc", 1, false},
    {"edge on the empty head", {}, "a", 1, false},
    {"null value needs no slot", {}, "a", 0, false},
    {"value slot for a key stored null", {{"foo", 0}}, "foo", 5, false},
    {"split inside the string", {{"abc", 1}}, "abd", 2, true},
    {"split at byte 0 then a new branch", {{"abc", 1}}, "xyz", 2, true},
    {"key ends inside the string", {{"abc", 1}}, "ab", 2, false},
    {"key ends inside the string, null value", {{"abc", 1}}, "ab", 0, false},
    {"leaf with a value grows a chain", {{"a", 1}}, "abcdef", 2, false},
    {"leaf with a null value grows a chain", {{"a", 0}}, "abcdef", 2, false},
    {"fork gains an edge and a chain", {{"ab", 1}, {"ac", 2}}, "adxyz", 3, false},
    {"key node with a value gains an edge", {{"a", 1}, {"ab", 2}}, "acxy", 3, false},
    {"empty key on the head, then a chain", {{"", 1}}, "qrs", 2, false},
};

class RaxInsertOomTest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(RaxInsertOomTest, EveryFailedAllocationLeavesTheOldKeys) {
    const InsertCase& c = GetParam();
    std::string key = c.key;
    bool succeeded = false;
    for (std::size_t k = 1; !succeeded && k < 100; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        ASSERT_EQ(failing_heap::live_blocks(), 0);
        rax* tree = build(c.setup);
        const std::string shape_before = rax_check::shape(tree);
        const auto before = rax_check::contents(tree);

        failing_heap::fail_at(k);
        errno = 0;
        const int r = raxInsert(tree, bytes(key), key.size(), value(c.data), nullptr);
        const bool failed = failing_heap::failed();
        failing_heap::disarm();

        ASSERT_TRUE(rax_check::valid(tree));
        if (failed) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(rax_check::contents(tree), before);
            if (!c.may_keep_split) {
                EXPECT_EQ(rax_check::shape(tree), shape_before);
            }
            // The tree still takes the key once memory is back.
            EXPECT_EQ(raxInsert(tree, bytes(key), key.size(), value(c.data), nullptr), before.count(key) ? 0 : 1);
            ASSERT_TRUE(rax_check::valid(tree));
        } else {
            succeeded = true;
            EXPECT_EQ(r, before.count(key) ? 0 : 1);
        }
        auto after = before;
        after[key] = value(c.data);
        EXPECT_EQ(rax_check::contents(tree), after);
        raxFree(tree);
        EXPECT_EQ(failing_heap::live_blocks(), 0);
    }
    EXPECT_TRUE(succeeded);
}

INSTANTIATE_TEST_SUITE_P(Cases, RaxInsertOomTest, ::testing::ValuesIn(kInserts),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                             return name;
                         });

TEST(RaxOomTest, NewTreeFailsCleanly) {
    for (std::size_t k = 1; k <= 2; ++k) {
        failing_heap::fail_at(k);
        EXPECT_EQ(raxNew(), nullptr);
        failing_heap::disarm();
        EXPECT_EQ(failing_heap::live_blocks(), 0);
    }
    failing_heap::fail_at(3);
    rax* tree = raxNew();
    failing_heap::disarm();
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(rax_check::valid(tree));
    raxFree(tree);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
}

TEST(RaxOomTest, FreeReleasesEveryNode) {
    rax* tree = raxNew();
    for (const char* key : {"alpha", "alpine", "beta", "", "b", "betamax"}) {
        std::string s = key;
        raxInsert(tree, bytes(s), s.size(), value(1), nullptr);
    }
    EXPECT_GT(failing_heap::live_blocks(), 1);
    raxFree(tree);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
}

TEST(RaxOomTest, StackPushFailureKeepsTheOldStorage) {
    raxStack ts;
    raxStackInit(&ts);
    for (std::uintptr_t k = 1; k <= 32; ++k) ASSERT_EQ(raxStackPush(&ts, value(k)), 1);

    struct Growth {
        std::size_t items;
        bool inline_storage;
    };
    for (Growth g : {Growth{32, true}, Growth{64, false}}) {
        SCOPED_TRACE(g.items);
        void** storage = ts.stack;
        failing_heap::fail_at(1);
        errno = 0;
        EXPECT_EQ(raxStackPush(&ts, value(999)), 0);
        failing_heap::disarm();
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(ts.oom, 1);
        EXPECT_EQ(ts.items, g.items);
        EXPECT_EQ(ts.maxitems, g.items);
        EXPECT_EQ(ts.stack, storage);
        EXPECT_EQ(ts.stack == ts.static_items, g.inline_storage);
        EXPECT_EQ(raxStackPeek(&ts), value(g.items));
        // With memory back the stack grows; the mark stays until init.
        while (ts.items < 2 * g.items) ASSERT_EQ(raxStackPush(&ts, value(ts.items + 1)), 1);
        EXPECT_EQ(ts.oom, 1);
    }
    for (std::uintptr_t k = 128; k >= 1; --k) ASSERT_EQ(raxStackPop(&ts), value(k));
    raxStackFree(&ts);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
}

}  // namespace
