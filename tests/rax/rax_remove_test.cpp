// Removal: released nodes, recompressed chains, counters and reported values.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "rax.h"
#include "rax_check.h"

using rax_check::bytes;
using rax_check::value;

namespace {

// Values count up from 1 in insertion order, so each key has a value of its own and a wrong
// reported value shows up.
rax* build(const std::vector<std::string>& keys) {
    rax* tree = raxNew();
    std::uintptr_t v = 1;
    for (const std::string& key : keys) raxInsert(tree, bytes(key), key.size(), value(v++), nullptr);
    return tree;
}

// The shapes write a compressed node as a quoted string and other nodes as bytes in brackets, with
// a star before a node that holds a key and the children in parentheses. The node count includes
// the head, so an empty tree has 1.
struct RemoveCase {
    const char* name;
    std::vector<std::string> keys;  // inserted in order, with values 1, 2, ...
    std::string removed;
    const char* before;
    const char* after;
    std::uint64_t numnodes_after;
};
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

// In the three-node merge, removing "footer" releases "er" and its leaf and leaves the fork with b
// alone. Then "foo", b and "ar" join into "foobar", so two nodes remain. Where a neighbour is a
// fork or holds a key, the chain cannot join across it, as the cases that stop at a key or stay
// unmerged show.
const RemoveCase kRemovals[] = {
    {"only key leaves an empty head", {"abc"}, "abc", "\"abc\"(*[])", "[]", 1},
    {"fork shrinks and merges into the head", {"ab", "ac"}, "ac", "[a]([bc](*[],*[]))", "\"ab\"(*[])", 2},
    {"released branch merges three nodes",
     {"foobar", "footer"},
     "footer",
     "\"foo\"([bt](\"ar\"(*[]),\"er\"(*[])))",
     "\"foobar\"(*[])",
     2},
    {"key inside a chain only loses its mark",
     {"foo", "foobar"},
     "foo",
     "\"foo\"(*\"bar\"(*[]))",
     "\"foo\"(\"bar\"(*[]))",
     3},
    {"empty key of a childless head", {""}, "", "*[]", "[]", 1},
    {"empty key above children", {"", "ab"}, "", "*\"ab\"(*[])", "\"ab\"(*[])", 2},
    {"release stops at a key", {"a", "abc"}, "abc", "[a](*\"bc\"(*[]))", "[a](*[])", 2},
    {"release stops at a fork of three",
     {"ab", "ac", "ad"},
     "ac",
     "[a]([bcd](*[],*[],*[]))",
     "[a]([bd](*[],*[]))",
     4},
    {"compressed key node becomes a leaf",
     {"a", "ab", "abc"},
     "abc",
     "[a](*[b](*[c](*[])))",
     "[a](*[b](*[]))",
     3},
    {"fork key node that loses its mark and an edge stays",
     {"a", "ab", "ac"},
     "a",
     "[a](*[bc](*[],*[]))",
     "[a]([bc](*[],*[]))",
     4},
    {"compressed node that loses its mark is not merged",
     {"xa", "xabcd", "xz"},
     "xa",
     "[x]([az](*\"bcd\"(*[]),*[]))",
     "[x]([az](\"bcd\"(*[]),*[]))",
     5},
    {"unmarked one-edge node merges down",
     {"ab", "abc", "x"},
     "ab",
     "[ax]([b](*[c](*[])),*[])",
     "[ax](\"bc\"(*[]),*[])",
     4},
};

class RaxRemoveShapeTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RaxRemoveShapeTest, RemovalGivesTheShape) {
    const RemoveCase& c = GetParam();
    rax* tree = build(c.keys);
    // If insertion ever built another starting shape, the removal would no longer exercise the
    // named case, so the test stops here.
    ASSERT_EQ(rax_check::shape(tree), c.before);
    auto expected = rax_check::contents(tree);
    void* expected_old = expected.at(c.removed);
    expected.erase(c.removed);

    std::string key = c.removed;
    // A marker that no stored value equals, so the check below proves that the removal wrote the
    // old value.
    void* old = value(0xdead);
    EXPECT_EQ(raxRemove(tree, bytes(key), key.size(), &old), 1);
    EXPECT_EQ(old, expected_old);
    EXPECT_TRUE(rax_check::valid(tree));
    EXPECT_EQ(rax_check::shape(tree), c.after);
    EXPECT_EQ(tree->numnodes, c.numnodes_after);
    EXPECT_EQ(rax_check::contents(tree), expected);
    EXPECT_EQ(raxFind(tree, bytes(key), key.size()), raxNotFound);

    // The key can come back.
    EXPECT_EQ(raxInsert(tree, bytes(key), key.size(), value(42), nullptr), 1);
    EXPECT_TRUE(rax_check::valid(tree));
    EXPECT_EQ(raxFind(tree, bytes(key), key.size()), value(42));
    raxFree(tree);
}

// Turns each case name into letters, digits and underscores, as googletest requires; the results
// must stay distinct.
INSTANTIATE_TEST_SUITE_P(Shapes, RaxRemoveShapeTest, ::testing::ValuesIn(kRemovals), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
    return name;
});

// A failed removal must leave the old pointer, the shape and the key count as they were. In this
// tree "ab" is the fork's path but not a key, so reaching a node is not enough.
TEST(RaxRemoveTest, MissingKeysChangeNothing) {
    rax* tree = build({"abc", "abd", "x"});
    const std::string shape = rax_check::shape(tree);
    // Absent, ending inside "ab", at the non-key fork, beyond a leaf, empty.
    for (const char* s : {"q", "a", "ab", "abcd", "", "xy"}) {
        SCOPED_TRACE(s);
        std::string key = s;
        void* old = value(0xdead);
        EXPECT_EQ(raxRemove(tree, bytes(key), key.size(), &old), 0);
        EXPECT_EQ(old, value(0xdead));
        EXPECT_EQ(rax_check::shape(tree), shape);
        EXPECT_EQ(tree->numele, 3u);
    }
    raxFree(tree);
}

// The marker must be overwritten with null, which tells a removed null value from a missing key,
// where it stays as it was.
TEST(RaxRemoveTest, NullValueIsReportedAsNull) {
    rax* tree = raxNew();
    std::string key = "k";
    raxInsert(tree, bytes(key), 1, nullptr, nullptr);
    void* old = value(0xdead);
    EXPECT_EQ(raxRemove(tree, bytes(key), 1, &old), 1);
    EXPECT_EQ(old, nullptr);
    // The key is gone by now, so this returns 0; it also shows that the old pointer may be null.
    EXPECT_EQ(raxRemove(tree, bytes(key), 1, nullptr), 0);
    EXPECT_EQ(rax_check::shape(tree), "[]");
    raxFree(tree);
}

// Removing every key, in an order that differs from insertion, ends in an
// empty head with every intermediate tree sound.
TEST(RaxRemoveTest, RemovingEveryKeyLeavesAnEmptyTree) {
    std::vector<std::string> keys = {"romane",
                                     "romanus",
                                     "romulus",
                                     "rubens",
                                     "ruber",
                                     "rubicon",
                                     "rubicundus",
                                     "",
                                     "r",
                                     std::string(300, 'z'),
                                     std::string(300, 'z') + "a"};
    rax* tree = build(keys);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        // Stepping by 7 visits all 11 keys once because 7 and 11 share no factor: 0, 7, 3, 10, 6,
        // 2, 9, 5, 1, 8, 4. With a key count divisible by 7 some keys would come up twice and
        // their second removal would fail.
        const std::string& key = keys[(k * 7) % keys.size()];
        SCOPED_TRACE(key);
        EXPECT_EQ(raxRemove(tree, bytes(key), key.size(), nullptr), 1);
        ASSERT_TRUE(rax_check::valid(tree));
    }
    EXPECT_EQ(rax_check::shape(tree), "[]");
    EXPECT_EQ(tree->numnodes, 1u);
    raxFree(tree);
}

}  // namespace
