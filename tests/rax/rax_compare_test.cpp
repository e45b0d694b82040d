// Comparing the iterator's key with a given key.
#include <gtest/gtest.h>

#include <string>

#include "rax.h"
#include "rax_check.h"

using rax_check::bytes;

namespace {

struct CompareCase {
    const char* current;
    const char* op;
    const char* other;
    int expected;
};

// Keys compare as unsigned bytes, so "\x80" (128) is above "ab", whose first byte is 97. When one
// key is a prefix of the other, the shorter is less.
const CompareCase kCompares[] = {
    {"ab", ">", "a", 1},
    {"ab", ">", "ab", 0},
    {"ab", ">=", "ab", 1},
    {"ab", "<", "abc", 1},
    {"ab", "<=", "aa", 0},
    {"ab", "==", "ab", 1},
    {"ab", "==", "abc", 0},
    {"ab", "==", "a", 0},
    {"ab", "<", "b", 1},
    {"ab", ">", "aa", 1},
    {"ab", "<=", "ab", 1},
    {"ab", ">=", "abc", 0},
    {"ab", ">", "\x80", 0},
    {"\x80", ">", "ab", 1},
    {"", "<", "a", 1},
    {"", "==", "", 1},
    {"", ">", "", 0},
    {"", ">=", "", 1},
    // Malformed: "=" alone, no direction, and "x=" other than "==".
    {"ab", "=", "ab", 0},
    {"ab", "!", "ab", 0},
    {"ab", "", "ab", 0},
    {"ab", "!=", "ab", 0},
    {"ab", "!=", "x", 0},
};

TEST(RaxCompareTest, OperatorsFollowKeyOrder) {
    // Every left-hand key goes in first, because the exact seek below must land on it. Repeated
    // keys such as "ab" are simply inserted again.
    rax* tree = raxNew();
    for (const CompareCase& c : kCompares) {
        std::string current = c.current;
        raxInsert(tree, bytes(current), current.size(), nullptr, nullptr);
    }
    raxIterator it;
    raxStart(&it, tree);
    for (const CompareCase& c : kCompares) {
        SCOPED_TRACE(std::string("\"") + c.current + "\" " + c.op + " \"" + c.other + "\"");
        std::string current = c.current;
        std::string other = c.other;
        // The seek alone makes the key current, so raxCompare can be called without a step. A
        // malformed operator must give 0 even for equal keys, as "=" does with "ab" on both sides.
        ASSERT_EQ(raxSeek(&it, "=", bytes(current), current.size()), 1);
        ASSERT_EQ(raxEOF(&it), 0);
        EXPECT_EQ(raxCompare(&it, c.op, bytes(other), other.size()), c.expected);
    }
    raxStop(&it);
    raxFree(tree);
}

}  // namespace
