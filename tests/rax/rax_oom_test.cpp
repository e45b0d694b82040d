// Out-of-memory paths: each allocation an operation makes is failed in turn,
// and after every failure the tree must be sound, hold exactly its old keys,
// and have leaked nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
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

// Keys go in one by one, in the order listed, and the insert results are not checked. Callers must
// therefore build before arming a failure, or the tree could come out with fewer keys than asked.
// The caller owns the tree and frees it with raxFree.
rax* build(const Keys& keys) {
    rax* tree = raxNew();
    for (const auto& [key, v] : keys) raxInsert(tree, bytes(key), key.size(), value(v), nullptr);
    return tree;
}

// One insertion to repeat under failure. The setup keys are built with memory available; only the
// insertion of key runs with a failure armed.
struct InsertCase {
    const char* name;
    Keys setup;
    std::string key;
    std::uintptr_t data;
    bool may_keep_split;  // a compressed node split before the failure may stay split
};
// googletest finds this overload by argument-dependent lookup and prints the case's name instead
// of the struct's raw bytes.
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

// Only the two cases where a new branch must follow a split may end in another shape. With "abc"
// stored, adding "abd" first cuts the node after "ab" and then adds the edge d; failing in the
// second part may leave the cut. In the other cases a failed insert must restore the exact old
// shape.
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

// The number of allocations an insertion makes need not be known. The loop fails the first, then
// the second and so on, each on a newly built tree, until an insertion finishes without reaching
// the armed failure. An insertion of three allocations fails for k = 1 to 3 and succeeds at k = 4.
TEST_P(RaxInsertOomTest, EveryFailedAllocationLeavesTheOldKeys) {
    const InsertCase& c = GetParam();
    std::string key = c.key;
    bool succeeded = false;
    // The bound of 100 keeps the loop finite if no insertion ever gets through; the check of
    // succeeded after the loop then reports it.
    for (std::size_t k = 1; !succeeded && k < 100; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        ASSERT_EQ(failing_heap::live_blocks(), 0);
        rax* tree = build(c.setup);
        // Both snapshots are taken before the failure is armed, so k counts the insertion's own
        // allocations only.
        const std::string shape_before = rax_check::shape(tree);
        const auto before = rax_check::contents(tree);

        failing_heap::fail_at(k);
        errno = 0;
        const int r = raxInsert(tree, bytes(key), key.size(), value(c.data), nullptr);
        // Read before disarming, so the answer cannot depend on whether disarm resets it.
        const bool failed = failing_heap::failed();
        failing_heap::disarm();

        // A fatal assertion, because the shape and contents calls below walk the tree and mean
        // nothing on a broken one.
        ASSERT_TRUE(rax_check::valid(tree));
        if (failed) {
            // A replaced value also returns 0, as in the case that gives "foo" a value slot, so
            // the return value alone does not show failure; errno does.
            EXPECT_EQ(r, 0);
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(rax_check::contents(tree), before);
            // Even where the shape may differ, the contents check above still holds the tree to
            // its old keys and values.
            if (!c.may_keep_split) {
                EXPECT_EQ(rax_check::shape(tree), shape_before);
            }
            // The tree still takes the key once memory is back.
            EXPECT_EQ(raxInsert(tree, bytes(key), key.size(), value(c.data), nullptr),
                      before.count(key) ? 0 : 1);
            ASSERT_TRUE(rax_check::valid(tree));
        } else {
            succeeded = true;
            EXPECT_EQ(r, before.count(key) ? 0 : 1);
        }
        // Both paths meet here, the retry after a failure and the insertion that got through.
        // Assigning into the map covers a new key as well as a replaced value.
        auto after = before;
        after[key] = value(c.data);
        EXPECT_EQ(rax_check::contents(tree), after);
        raxFree(tree);
        EXPECT_EQ(failing_heap::live_blocks(), 0);
    }
    EXPECT_TRUE(succeeded);
}

// googletest accepts only letters, digits and underscores in these names and needs them unique, so
// two case names must not differ in punctuation or spaces alone.
INSTANTIATE_TEST_SUITE_P(Cases, RaxInsertOomTest, ::testing::ValuesIn(kInserts), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
    return name;
});

// raxNew makes exactly two allocations. Failing the second shows that the first block is given
// back, and a failure armed for the third is never reached, so the tree is created.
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

// The keys give a shared prefix ("alpha", "alpine"), keys inside a longer key ("b", "beta",
// "betamax") and a key on the head. The count above 1 before the release shows that the blocks are
// really being counted, so the final zero means something.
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
    // 32 items fill the inline array, so the next push is the first to need the heap.
    for (std::uintptr_t k = 1; k <= 32; ++k) ASSERT_EQ(raxStackPush(&ts, value(k)), 1);

    // A point where the stack is full: the item count there, and whether the items still sit in
    // the inline array.
    struct Growth {
        std::size_t items;
        bool inline_storage;
    };
    // The first round fails the move from the inline array to the heap at item 33, the second the
    // growth of the heap block at item 65. Each round then fills the doubled capacity, which
    // leaves the stack full for the next: 32, 64, 128.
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
        // The top is still the last item pushed before the failure, so 999 was not stored.
        EXPECT_EQ(raxStackPeek(&ts), value(g.items));
        // With memory back the stack grows; the mark stays until init.
        while (ts.items < 2 * g.items) ASSERT_EQ(raxStackPush(&ts, value(ts.items + 1)), 1);
        EXPECT_EQ(ts.oom, 1);
    }
    // Popping 128 down to 1 shows that both growths carried the older items over. The unsigned
    // counter reaches 0 and ends the loop there.
    for (std::uintptr_t k = 128; k >= 1; --k) ASSERT_EQ(raxStackPop(&ts), value(k));
    raxStackFree(&ts);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
}

// The key must be among the setup keys, since the test looks up its value with at, which throws
// when the key is absent.
struct RemoveOomCase {
    const char* name;
    Keys setup;
    std::string key;
};
void PrintTo(const RemoveOomCase& c, std::ostream* os) { *os << c.name; }

std::string deep(std::size_t n) { return std::string(n, 'q'); }

// Keys at every depth down to `depth`, then a fork below the deepest.
Keys deep_tree(std::size_t depth) {
    Keys keys;
    // Since every prefix is a key of its own, each node on the path has a single edge and the path
    // gains one node per byte.
    for (std::size_t n = 1; n <= depth; ++n) keys.push_back({deep(n), n});
    // Both keys go on with x and part at the next byte, so the fork lies one node below the
    // deepest key. At depth 31 the head and the nodes at depths 1 to 31 take all 32 inline stack
    // entries, and the fork at depth 32 needs the 33rd.
    keys.push_back({deep(depth) + "xab", depth + 1});
    keys.push_back({deep(depth) + "xyz", depth + 2});
    return keys;
}

const RemoveOomCase kRemoves[] = {
    {"shrink and merge", {{"ab", 1}, {"ac", 2}}, "ac"},
    {"merge of three nodes", {{"foobar", 1}, {"footer", 2}}, "footer"},
    // Paths one and two nodes deeper than the stack's inline room: the push
    // of the fork's node finds no memory, so the walk's stack misses the very
    // parents that the release climbs to; they are found again from the head.
    {"release past a missing parent", deep_tree(31), deep(31) + "xyz"},
    {"release through a missing parent", deep_tree(31), deep(31) + "xab"},
    {"unmark and merge below a deep path", deep_tree(40), deep(40)},
};

class RaxRemoveOomTest : public ::testing::TestWithParam<RemoveOomCase> {};

// Unlike insertion, removal must return 1 and report the old value even when an allocation fails.
// The shape is not compared, so a tree that ends up less compact passes as long as the validity
// check accepts it.
TEST_P(RaxRemoveOomTest, RemovalSucceedsWhateverAllocationFails) {
    const RemoveOomCase& c = GetParam();
    std::string key = c.key;
    bool untouched = false;
    for (std::size_t k = 1; !untouched && k < 100; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        rax* tree = build(c.setup);
        auto expected = rax_check::contents(tree);
        void* expected_old = expected.at(key);
        expected.erase(key);

        failing_heap::fail_at(k);
        void* old = nullptr;
        const int r = raxRemove(tree, bytes(key), key.size(), &old);
        // When the armed failure was not reached, every allocation of this removal has had its
        // turn and the loop can end.
        untouched = !failing_heap::failed();
        failing_heap::disarm();

        EXPECT_EQ(r, 1);
        EXPECT_EQ(old, expected_old);
        ASSERT_TRUE(rax_check::valid(tree));
        EXPECT_EQ(rax_check::contents(tree), expected);
        raxFree(tree);
        EXPECT_EQ(failing_heap::live_blocks(), 0);
    }
    EXPECT_TRUE(untouched);
}

INSTANTIATE_TEST_SUITE_P(Cases, RaxRemoveOomTest, ::testing::ValuesIn(kRemoves), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
    return name;
});

// Long keys (past the iterator's inline 128 bytes) and deep paths (past the
// stack's inline 32 entries), so that seeks and steps need the heap.
Keys iterator_tree() {
    Keys keys = deep_tree(40);
    // At 150 bytes the stem alone is longer than the iterator's inline key buffer. It is a key
    // itself, and the two keys below it fork after "ab".
    const std::string stem(150, 'x');
    keys.push_back({stem, 50});
    keys.push_back({stem + "abc", 51});
    keys.push_back({stem + "abd", 52});
    // This sorts before the q and x keys, so it is the first key, and the stem followed by "abd"
    // is the last.
    keys.push_back({"m", 53});
    return keys;
}

// Takes the length from key_len, because keys may hold NUL bytes. It is meaningful only after a
// seek or step that returned 1.
std::string current(const raxIterator& it) {
    return std::string(reinterpret_cast<const char*>(it.key), it.key_len);
}

struct SeekOomCase {
    const char* op;
    std::string ele;
};

// The two deep seeks between keys have no exact match. The one below deep(35) + "p" lands on
// deep(35), as p sorts before the q that continues the path; the one from deep(40) + "xb" lands on
// the key ending in "xyz".
const SeekOomCase kSeeks[] = {
    {">", std::string(150, 'x') + "abc"},
    {"<", std::string(150, 'x') + "abd"},
    {"$", ""},
    {"<", deep(35) + "p"},
    {">=", deep(40) + "xb"},
    {"=", deep(40) + "xyz"},
    {"^", ""},
};

TEST(RaxOomTest, SeekFailsCleanlyAndEndsTheIterator) {
    rax* tree = build(iterator_tree());
    for (const SeekOomCase& c : kSeeks) {
        std::string ele = c.ele;
        // A seek with memory available supplies the expected key, so the table need not list the
        // answers.
        raxIterator ref;
        raxStart(&ref, tree);
        ASSERT_EQ(raxSeek(&ref, c.op, bytes(ele), ele.size()), 1);
        const std::string expected = current(ref);
        raxStop(&ref);

        bool untouched = false;
        for (std::size_t k = 1; !untouched && k < 100; ++k) {
            SCOPED_TRACE(std::string(c.op) + " " + ele.substr(0, 40) + ", failing allocation " +
                         std::to_string(k));
            // The tree stays alive through all the rounds, so leaks are measured against this
            // count and not against zero.
            const auto live = failing_heap::live_blocks();
            raxIterator it;
            raxStart(&it, tree);
            failing_heap::fail_at(k);
            errno = 0;
            const int r = raxSeek(&it, c.op, bytes(ele), ele.size());
            untouched = !failing_heap::failed();
            failing_heap::disarm();
            if (untouched) {
                EXPECT_EQ(r, 1);
                EXPECT_EQ(current(it), expected);
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(errno, ENOMEM);
                // After a failed seek the iterator must count as ended in both directions instead
                // of stepping from a half-built position.
                EXPECT_EQ(raxNext(&it), 0);
                EXPECT_EQ(raxPrev(&it), 0);
                // The failure does not stick: the next seek starts afresh.
                EXPECT_EQ(raxSeek(&it, c.op, bytes(ele), ele.size()), 1);
                EXPECT_EQ(current(it), expected);
            }
            // The iterator may hold heap memory for its key and stack, so it has to be stopped
            // before the blocks are counted.
            raxStop(&it);
            EXPECT_EQ(failing_heap::live_blocks(), live);
        }
        EXPECT_TRUE(untouched);
    }
    EXPECT_TRUE(rax_check::valid(tree));
    raxFree(tree);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
}

// Steps that run out of memory return 0 with ENOMEM after a correct prefix
// of the keys, and leave the iterator ended.
TEST(RaxOomTest, StepsFailCleanly) {
    rax* tree = build(iterator_tree());
    const auto all = rax_check::contents(tree);
    for (bool forward : {true, false}) {
        std::vector<std::string> order;
        // The map yields its keys in ascending byte order, which is the order raxNext must follow;
        // the reversed list serves raxPrev.
        for (const auto& [key, v] : all) order.push_back(key);
        if (!forward) std::reverse(order.begin(), order.end());

        bool untouched = false;
        for (std::size_t k = 1; !untouched && k < 200; ++k) {
            SCOPED_TRACE(std::string(forward ? "next" : "prev") + ", failing allocation " +
                         std::to_string(k));
            raxIterator it;
            raxStart(&it, tree);
            std::string none;
            // The seek runs before the failure is armed, so k counts the allocations of the steps
            // alone.
            ASSERT_EQ(raxSeek(&it, forward ? "^" : "$", bytes(none), 0), 1);
            failing_heap::fail_at(k);
            std::vector<std::string> seen;
            // A step returns 0 both at the end of the keys and on failure. Only errno tells them
            // apart, so it is cleared before the walk and saved right after it.
            errno = 0;
            while (forward ? raxNext(&it) : raxPrev(&it)) seen.push_back(current(it));
            const int err = errno;
            untouched = !failing_heap::failed();
            failing_heap::disarm();
            if (untouched) {
                EXPECT_EQ(err, 0);
                EXPECT_EQ(seen, order);
            } else {
                EXPECT_EQ(err, ENOMEM);
                // std::equal reads as many elements of order as seen holds, so a longer seen must
                // stop the test first.
                ASSERT_LE(seen.size(), order.size());
                EXPECT_TRUE(std::equal(seen.begin(), seen.end(), order.begin()));
                EXPECT_EQ(raxNext(&it), 0);
                // The earlier failure left ENOMEM, so a zero here shows that stepping an ended
                // iterator reports a plain end.
                EXPECT_EQ(errno, 0);
            }
            raxStop(&it);
        }
        EXPECT_TRUE(untouched);
    }
    raxFree(tree);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
}

TEST(RaxOomTest, RandomWalkFailsCleanly) {
    rax* tree = build(iterator_tree());
    const auto all = rax_check::contents(tree);
    bool untouched = false;
    for (std::size_t k = 1; !untouched && k < 100; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        // Reseeding every round repeats the same rand() sequence, so a growing k moves along one
        // and the same walk.
        std::srand(3);
        raxIterator it;
        raxStart(&it, tree);
        std::string stem(150, 'x');
        ASSERT_EQ(raxSeek(&it, "=", bytes(stem), stem.size()), 1);
        failing_heap::fail_at(k);
        errno = 0;
        const int r = raxRandomWalk(&it, 60);
        untouched = !failing_heap::failed();
        failing_heap::disarm();
        if (untouched) {
            EXPECT_EQ(r, 1);
            // Where the walk ends is not fixed by the test; it only has to be a stored key.
            EXPECT_EQ(all.count(current(it)), 1u);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(raxNext(&it), 0);
        }
        raxStop(&it);
    }
    EXPECT_TRUE(untouched);
    raxFree(tree);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
}

}  // namespace
