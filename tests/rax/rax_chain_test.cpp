// Keys longer than one compressed node holds. This build caps compressed
// nodes at 7 bytes, so the chaining runs through the same code as the real
// 536,870,911-byte cap at a size a test can afford.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "failing_heap.h"
#include "rax.h"
#include "rax_check.h"
#include "rax_node.h"

using rax_check::bytes;
using rax_check::value;

namespace {

// The shapes and node counts below hold for a 7-byte cap only, so any other build stops here and
// not in puzzling mismatches.
static_assert(qm::rax_node::kMaxSize == 7, "this test needs the lowered cap");

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";

struct ChainCase {
    std::size_t length;
    const char* shape;
    std::uint64_t numnodes;
};

// Length 15 splits as 7 + 7 + 1. The last byte gets a branching node, as a compressed one needs at
// least 2 bytes, and the childless key node makes 4 in all.
const ChainCase kChains[] = {
    {7, "\"abcdefg\"(*[])", 2},
    {8, "\"abcdefg\"([h](*[]))", 3},
    {9, "\"abcdefg\"(\"hi\"(*[]))", 3},
    {14, "\"abcdefg\"(\"hijklmn\"(*[]))", 3},
    {15, "\"abcdefg\"(\"hijklmn\"([o](*[])))", 4},
    {16, "\"abcdefg\"(\"hijklmn\"(\"op\"(*[])))", 4},
};

TEST(RaxChainTest, LongKeysBecomeChainsOfFullNodes) {
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.length);
        rax* tree = raxNew();
        std::string key = kAlphabet.substr(0, c.length);
        EXPECT_EQ(raxInsert(tree, bytes(key), key.size(), value(1), nullptr), 1);
        EXPECT_TRUE(rax_check::valid(tree));
        EXPECT_EQ(rax_check::shape(tree), c.shape);
        EXPECT_EQ(tree->numnodes, c.numnodes);
        EXPECT_EQ(raxFind(tree, bytes(key), key.size()), value(1));
        // No proper prefix was stored, so each must be absent, whether it ends inside a node or,
        // as length 7 does in the longer chains, exactly between two.
        for (std::size_t len = 0; len < c.length; ++len) {
            EXPECT_EQ(raxFind(tree, bytes(key), len), raxNotFound) << len;
        }
        raxFree(tree);
    }
}

TEST(RaxChainTest, ChainsSplitAndBranchLikeAnyNode) {
    rax* tree = raxNew();
    // After "a", the other 25 letters chain as bcdefgh, ijklmno, pqrstuv, wxyz. XYZ parts from the
    // alphabet at k, cutting the second into ij, [Xk] and lmno. The 20-letter key ends after t,
    // splitting the third, and "abc" splits the first after c.
    const std::string keys[] = {"a", kAlphabet, kAlphabet.substr(0, 10) + "XYZ", kAlphabet.substr(0, 20),
                                kAlphabet.substr(0, 3)};
    std::uintptr_t v = 1;
    for (const std::string& key : keys) {
        EXPECT_EQ(raxInsert(tree, bytes(key), key.size(), value(v++), nullptr), 1) << key;
        ASSERT_TRUE(rax_check::valid(tree)) << key;
    }
    v = 1;
    for (const std::string& key : keys) EXPECT_EQ(raxFind(tree, bytes(key), key.size()), value(v++)) << key;
    EXPECT_EQ(
        rax_check::shape(tree),
        "[a](*\"bc\"(*\"defgh\"(\"ij\"([Xk](\"YZ\"(*[]),\"lmno\"(\"pqrst\"(*\"uv\"(\"wxyz\"(*[])))))))))");
    raxFree(tree);
}

// A failure deep inside a long chain takes back every node added before it.
TEST(RaxChainTest, FailedLongInsertionLeavesNothingBehind) {
    const std::string key = "q" + kAlphabet;
    bool succeeded = false;
    // Each round starts from a fresh tree and moves the failure one allocation later, until the
    // insertion gets through without meeting it. The limit of 100 keeps a faulty build from
    // looping forever, and the check after the loop then reports it.
    for (std::size_t k = 1; !succeeded && k < 100; ++k) {
        SCOPED_TRACE(k);
        rax* tree = raxNew();
        std::string a = "a";
        raxInsert(tree, bytes(a), 1, value(1), nullptr);
        const std::string shape_before = rax_check::shape(tree);
        failing_heap::fail_at(k);
        const int r = raxInsert(tree, bytes(key), key.size(), value(2), nullptr);
        succeeded = !failing_heap::failed();
        failing_heap::disarm();
        ASSERT_TRUE(rax_check::valid(tree));
        if (succeeded) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(raxFind(tree, bytes(key), key.size()), value(2));
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(rax_check::shape(tree), shape_before);
            EXPECT_EQ(tree->numele, 1u);
        }
        raxFree(tree);
        EXPECT_EQ(failing_heap::live_blocks(), 0);
    }
    EXPECT_TRUE(succeeded);
}

// Merging after a removal stops where the merged node would outgrow the cap.
TEST(RaxChainTest, RemovalMergesUpToTheCap) {
    rax* tree = raxNew();
    std::string long_key = "abcdefghij";
    std::string branch = "abcX";
    raxInsert(tree, bytes(long_key), long_key.size(), value(1), nullptr);
    raxInsert(tree, bytes(branch), branch.size(), value(2), nullptr);
    // Removing "abcX" leaves d as the only edge, so abc, d and efg join into 3 + 1 + 3 = 7 bytes.
    // Taking in "hij" as well would make 10, so it stays a node of its own.
    ASSERT_EQ(rax_check::shape(tree), "\"abc\"([Xd](*[],\"efg\"(\"hij\"(*[]))))");
    EXPECT_EQ(raxRemove(tree, bytes(branch), branch.size(), nullptr), 1);
    EXPECT_TRUE(rax_check::valid(tree));
    EXPECT_EQ(rax_check::shape(tree), "\"abcdefg\"(\"hij\"(*[]))");
    EXPECT_EQ(raxFind(tree, bytes(long_key), long_key.size()), value(1));
    raxFree(tree);
}

}  // namespace
