// The tree's core: node layout, lookup, insertion, release and the stack.
#include "rax.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rax_check.h"
#include "rax_node.h"

using rax_check::bytes;
using rax_check::value;

namespace {

// Gives each test a new tree. A test may free the tree and put another in its place, since
// TearDown frees whatever the member points to by then.
class RaxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree = raxNew();
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override { raxFree(tree); }

    // Checks the whole tree after each insertion, so a broken node is reported with the key that
    // caused it. The check is not fatal and the result of raxInsert is still returned.
    int insert(const std::string& key, void* data, void** old = nullptr) {
        int r = raxInsert(tree, bytes(key), key.size(), data, old);
        EXPECT_TRUE(rax_check::valid(tree)) << "after inserting \"" << key << "\"";
        return r;
    }
    void* find(const std::string& key) { return raxFind(tree, bytes(key), key.size()); }

    rax* tree = nullptr;
};

// Copies the four header bytes out with memcpy, which avoids reading the bit-fields through an
// unrelated type.
std::uint32_t header_bits(const raxNode* n) {
    std::uint32_t bits;
    std::memcpy(&bits, n, sizeof bits);
    return bits;
}

// Pointers come straight after the node's bytes and may be misaligned, so they are copied out
// rather than dereferenced in place.
void* read_pointer(const unsigned char* p) {
    void* v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

TEST_F(RaxTest, NewTreeIsAnEmptyHeadAndFindsNothing) {
    EXPECT_EQ(tree->numele, 0u);
    EXPECT_EQ(tree->numnodes, 1u);
    EXPECT_EQ(rax_check::shape(tree), "[]");
    EXPECT_EQ(header_bits(tree->head), 0u);
    EXPECT_EQ(find(""), raxNotFound);
    EXPECT_EQ(find("a"), raxNotFound);
    EXPECT_STREQ(static_cast<const char*>(raxNotFound), "rax-not-found-pointer");
}

// The keys of a case must all differ, because the test expects each insertion to return 1 and the
// key count to equal the list's length.
struct ShapeCase {
    const char* name;
    std::vector<std::string> keys;
    const char* shape;
    std::uint64_t numnodes;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// Each key is inserted in order with its own value; every one must be found.
const ShapeCase kShapes[] = {
    {"empty key lives in the head", {""}, "*[]", 1},
    {"one long key compresses the head", {"abc"}, "\"abc\"(*[])", 2},
    {"one byte key is a single edge", {"a"}, "[a](*[])", 2},
    {"split inside the string", {"abc", "abd"}, "\"ab\"([cd](*[],*[]))", 4},
    {"key ending inside the string", {"abc", "ab"}, "\"ab\"(*[c](*[]))", 3},
    {"split at the first byte", {"abc", "xyz"}, "[ax](\"bc\"(*[]),\"yz\"(*[]))", 5},
    {"split leaving one byte on each side", {"ab", "xy"}, "[ax]([b](*[]),[y](*[]))", 5},
    {"split at the last byte", {"abcd", "abcx"}, "\"abc\"([dx](*[],*[]))", 4},
    {"prefix of two keys marks the fork", {"abc", "abd", "ab"}, "\"ab\"(*[cd](*[],*[]))", 4},
    {"edges stay sorted", {"b", "a", "c"}, "[abc](*[],*[],*[])", 4},
    {"bytes compare unsigned", {"\x80", "\x7f", std::string(1, '\0')}, "[\\x00\\x7f\\x80](*[],*[],*[])", 4},
    {"keys may hold NUL bytes", {std::string("a\0b", 3), "a"}, "[a](*\"\\x00b\"(*[]))", 3},
    {"empty key over a compressed head", {"abc", ""}, "*\"abc\"(*[])", 2},
    {"split keeps the key of a one-byte trimmed node", {"a", "abc", "abd"}, "[a](*[b]([cd](*[],*[])))", 5},
    {"split at byte 0 moves the key to the fork", {"a", "abc", "axy"}, "[a](*[bx]([c](*[]),[y](*[])))", 6},
    {"key ending inside a compressed key node", {"a", "abcd", "abc"}, "[a](*\"bc\"(*[d](*[])))", 4},
    {"children added below a key keep its value", {"a", "ac", "ab", "ad"}, "[a](*[bcd](*[],*[],*[]))", 5},
};

// RaxTest already derives from testing::Test, so the parameter comes in through WithParamInterface
// rather than TestWithParam.
class RaxShapeTest : public RaxTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(RaxShapeTest, InsertsGiveTheShape) {
    const ShapeCase& c = GetParam();
    std::uintptr_t v = 1;
    for (const std::string& key : c.keys) EXPECT_EQ(insert(key, value(v++)), 1) << key;
    EXPECT_EQ(rax_check::shape(tree), c.shape);
    EXPECT_EQ(tree->numnodes, c.numnodes);
    EXPECT_EQ(tree->numele, c.keys.size());
    // Restarts the numbering so the lookups expect the same values the insertions gave.
    v = 1;
    for (const std::string& key : c.keys) EXPECT_EQ(find(key), value(v++)) << key;
}

INSTANTIATE_TEST_SUITE_P(Shapes, RaxShapeTest, ::testing::ValuesIn(kShapes), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
    return name;
});

// The tree is "ab" above a fork on c and d. The keys miss in different ways: "a" ends inside the
// compressed node, "ab" ends on the fork, which is no key, "abe" finds no edge and "abcd" runs
// past a leaf.
TEST_F(RaxTest, FindMissesKeysThatEndInsideOrBeyondANode) {
    insert("abc", value(1));
    insert("abd", value(2));
    for (const char* key : {"", "a", "ab", "abcd", "abe", "b", "abca"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(find(key), raxNotFound);
    }
}

TEST_F(RaxTest, NullValueIsStoredAndToldApartFromAMissingKey) {
    EXPECT_EQ(insert("foo", nullptr), 1);
    EXPECT_EQ(find("foo"), nullptr);
    EXPECT_EQ(find("fo"), raxNotFound);
    EXPECT_TRUE(tree->head->iscompr);
    EXPECT_EQ(tree->numele, 1u);
}

// Replacement on each kind of node the key can end at.
TEST_F(RaxTest, ReplacementReportsThePreviousValue) {
    // When old_written is false the old field is not used, and the caller's pointer must keep its
    // marker.
    struct Step {
        const char* key;
        std::uintptr_t data;
        int result;
        bool old_written;
        std::uintptr_t old;
    };
    // The steps share one tree, so their order matters: each expected old value is the one an
    // earlier step stored for that key.
    const Step steps[] = {
        {"foo", 0, 1, false, 0},                             // new key with a null value: *old untouched
        {"foobar", 7, 1, false, 0},                          // "foo" now ends at the compressed node "bar"
        {"foo", 1, 0, true, 0},                              // null replaced: the node gains a value slot
        {"foo", 2, 0, true, 1},     {"foo", 0, 0, true, 2},  // a null value over a non-null one
        {"foo", 3, 0, true, 0},     {"", 4, 1, false, 0},    // the head, compressed, becomes a key
        {"", 5, 0, true, 4},        {"fo", 6, 1, false, 0},  // splits the head "foo"
        {"foo", 8, 0, true, 3},     {"foobar", 9, 0, true, 7},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.key) + " <- " + std::to_string(s.data));
        void* old = value(0xdead);
        // A nonzero start shows both outcomes: a replacement must set errno to 0, while a new key
        // must leave EINVAL in place.
        errno = EINVAL;
        const std::uint64_t before = tree->numele;
        EXPECT_EQ(insert(s.key, value(s.data), &old), s.result);
        if (s.result == 0) {
            EXPECT_EQ(errno, 0);
            EXPECT_EQ(tree->numele, before);
        } else {
            EXPECT_EQ(errno, EINVAL);  // a new key leaves errno alone
            EXPECT_EQ(tree->numele, before + 1);
        }
        EXPECT_EQ(old, s.old_written ? value(s.old) : value(0xdead));
        EXPECT_EQ(find(s.key), value(s.data));
    }
    EXPECT_EQ(insert("foo", value(10), nullptr), 0);  // old may be null
    EXPECT_EQ(find("foo"), value(10));
    EXPECT_EQ(find("foobar"), value(9));
    EXPECT_EQ(find(""), value(5));
    EXPECT_EQ(find("fo"), value(6));
}

// The header's bits from the lowest: iskey, isnull, iscompr, then 29 of size;
// pointers follow the bytes without padding.
TEST_F(RaxTest, NodesAreLaidOutByteForByte) {
    insert("b", value(0x2222));
    insert("a", value(0x1111));
    insert("", value(0x3333));
    raxNode* head = tree->head;
    // Key flag 1 plus size 2 shifted by three bits gives 17. The edge bytes are sorted although b
    // was inserted first.
    EXPECT_EQ(header_bits(head), 1u | (2u << 3));
    EXPECT_EQ(head->data[0], 'a');
    EXPECT_EQ(head->data[1], 'b');
    raxNode* a = static_cast<raxNode*>(read_pointer(head->data + 2));
    raxNode* b = static_cast<raxNode*>(read_pointer(head->data + 2 + 8));
    // Two edge bytes and two child pointers of 8 bytes put the value at offset 18.
    EXPECT_EQ(read_pointer(head->data + 2 + 16), value(0x3333));
    EXPECT_EQ(header_bits(a), 1u);
    EXPECT_EQ(read_pointer(a->data), value(0x1111));
    EXPECT_EQ(read_pointer(b->data), value(0x2222));

    // The second tree takes the member's place, so TearDown frees it.
    raxFree(tree);
    tree = raxNew();
    insert("xyz", nullptr);
    insert("", nullptr);
    // All three flags are set and the size is 3: 1 + 2 + 4 + 24 = 31. The single child pointer
    // starts right after the three bytes.
    EXPECT_EQ(header_bits(tree->head), 1u | 2u | 4u | (3u << 3));
    EXPECT_EQ(std::memcmp(tree->head->data, "xyz", 3), 0);
    raxNode* leaf = static_cast<raxNode*>(read_pointer(tree->head->data + 3));
    EXPECT_EQ(header_bits(leaf), 1u | 2u);
}

TEST_F(RaxTest, LowWalkReportsStopNodeLinkSplitAndPath) {
    insert("abc", value(1));
    insert("abd", value(2));
    // What a walk should report: bytes matched, the position inside a compressed node, the number
    // of parents pushed, and whether it stopped at the head.
    struct Walk {
        const char* key;
        std::size_t consumed;
        int splitpos;
        std::size_t pushed;
        bool stops_at_head;
    };
    const Walk walks[] = {
        {"abd", 3, 0, 2, false},  // the leaf: through "ab" and [cd]
        {"a", 1, 1, 0, true},     // ends inside "ab"
        {"x", 0, 0, 0, true},     // differs at byte 0 of "ab"
        {"abx", 2, 0, 1, false},  // [cd] has no child 'x'
        {"", 0, 0, 0, true},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.key);
        raxStack ts;
        raxStackInit(&ts);
        raxNode* stop = nullptr;
        raxNode** link = nullptr;
        // Starts at a value no walk here reports, so the walk must write it. A result of 0 does
        // not by itself mean a mismatch at byte 0, since a walk that ends at a leaf or a fork
        // gives 0 too.
        int split = -1;
        std::string key = w.key;
        EXPECT_EQ(raxLowWalk(tree, bytes(key), key.size(), &stop, &link, &split, &ts), w.consumed);
        EXPECT_EQ(split, w.splitpos);
        EXPECT_EQ(ts.items, w.pushed);
        // The stack holds the nodes above the stop, from the head down, and not the stop itself:
        // "abx" stops at the fork with only the head pushed.
        if (w.pushed > 0) {
            EXPECT_EQ(ts.stack[0], tree->head);
        }
        EXPECT_EQ(stop == tree->head, w.stops_at_head);
        // The link is the slot that points to the stop node, so a caller can replace the node
        // through it. At the head there is no parent, yet the link must still lead to the head.
        EXPECT_EQ(qm::rax_node::load_link(link), stop);
        raxStackFree(&ts);
    }
}

TEST_F(RaxTest, RandomKeysAreAllFoundWithTheirLastValue) {
    std::mt19937 rng(12345);
    std::map<std::string, void*> model;
    for (int n = 0; n < 3000; ++n) {
        // Keys of 0 to 11 bytes over four byte values, NUL and 0xff among them, repeat often
        // enough that replacements occur as well as new keys. The fixed seed makes each run the
        // same.
        std::string key(rng() % 12, '\0');
        for (char& ch : key) ch = "ab\0\xff"[rng() % 4];
        void* v = (rng() % 5 == 0) ? nullptr : value(n + 1);
        const bool fresh = model.find(key) == model.end();
        void* old = value(0xdead);
        // Calls raxInsert directly, so validity is checked once after the loop and not after each
        // of the 3000 insertions.
        EXPECT_EQ(raxInsert(tree, bytes(key), key.size(), v, &old), fresh ? 1 : 0);
        // Must come before the model is updated, while it still holds the previous value.
        EXPECT_EQ(old, fresh ? value(0xdead) : model[key]);
        model[key] = v;
    }
    ASSERT_TRUE(rax_check::valid(tree));
    EXPECT_EQ(rax_check::contents(tree), model);
    for (const auto& [key, v] : model) EXPECT_EQ(find(key), v);
}

TEST(RaxStackTest, GrowsPastItsInlineRoomAndPopsInReverse) {
    raxStack ts;
    raxStackInit(&ts);
    EXPECT_EQ(ts.stack, ts.static_items);
    EXPECT_EQ(raxStackPop(&ts), nullptr);
    EXPECT_EQ(raxStackPeek(&ts), nullptr);
    for (std::uintptr_t k = 1; k <= 100; ++k) ASSERT_EQ(raxStackPush(&ts, value(k)), 1);
    EXPECT_NE(ts.stack, ts.static_items);
    EXPECT_EQ(ts.items, 100u);
    // Capacity doubles from 32 to 64 to 128, so 100 items leave room for 128.
    EXPECT_EQ(ts.maxitems, 128u);
    EXPECT_EQ(ts.oom, 0);
    EXPECT_EQ(raxStackPeek(&ts), value(100));
    for (std::uintptr_t k = 100; k >= 1; --k) ASSERT_EQ(raxStackPop(&ts), value(k));
    EXPECT_EQ(raxStackPop(&ts), nullptr);
    raxStackFree(&ts);
}

}  // namespace

// One byte past what a compressed node holds: a full node, then a one-edge
// node for the last byte, then the key.
TEST(RaxLongKeyTest, KeyBeyondTheNodeLimitIsChained) {
    // The node's size field has 29 bits, so a node holds at most 536870911 bytes. The key and the
    // node that stores it each take about half a gigabyte, so this test needs a lot of memory.
    constexpr std::size_t kMax = (1u << 29) - 1;
    std::string key(kMax + 1, 'k');
    // A last byte unlike the rest shows that the second node holds the end of the key.
    key.back() = 'z';
    rax* tree = raxNew();
    ASSERT_EQ(raxInsert(tree, bytes(key), key.size(), value(1), nullptr), 1);
    EXPECT_EQ(tree->numnodes, 3u);
    raxNode* head = tree->head;
    ASSERT_TRUE(head->iscompr);
    EXPECT_EQ(head->size, kMax);
    raxNode* edge = qm::rax_node::child(head, 0);
    ASSERT_FALSE(edge->iscompr);
    ASSERT_EQ(edge->size, 1u);
    EXPECT_EQ(edge->data[0], 'z');
    EXPECT_TRUE(qm::rax_node::child(edge, 0)->iskey);
    EXPECT_EQ(raxFind(tree, bytes(key), key.size()), value(1));
    // Without its last byte the key ends on the one-edge node, which joins two parts of a key and
    // is not a key itself.
    EXPECT_EQ(raxFind(tree, bytes(key), kMax), raxNotFound);
    raxFree(tree);
}
