// Ordered iteration and seeking.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "rax.h"
#include "rax_check.h"

using rax_check::bytes;
using rax_check::value;

namespace {

// Values are 1 + the key's index in `keys`.
class Tree {
  public:
    // The iterator is started only after the last insertion, so it never sees the tree change.
    explicit Tree(const std::vector<std::string>& keys) : tree_(raxNew()) {
        std::uintptr_t v = 1;
        for (const std::string& key : keys) raxInsert(tree_, bytes(key), key.size(), value(v++), nullptr);
        raxStart(&it_, tree_);
    }
    // The iterator is stopped while its tree still exists, and the tree is freed after it.
    ~Tree() {
        raxStop(&it_);
        raxFree(tree_);
    }
    // A copy would free the same tree twice.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    raxIterator* it() { return &it_; }
    rax* tree() { return tree_; }
    std::string key() const { return std::string(reinterpret_cast<const char*>(it_.key), it_.key_len); }

    // Takes the element by value, so the bytes passed to raxSeek belong to this call and stay put
    // even if the iterator's own key changes.
    int seek(const char* op, std::string ele) { return raxSeek(&it_, op, bytes(ele), ele.size()); }

    // Keys returned by raxNext (or raxPrev) until it returns 0.
    std::vector<std::string> run(bool forward) {
        std::vector<std::string> out;
        while (forward ? raxNext(&it_) : raxPrev(&it_)) out.push_back(key());
        // A return of 0 ends the loop whether the walk is finished or has failed; errno 0 confirms
        // the former.
        EXPECT_EQ(errno, 0);
        return out;
    }

  private:
    rax* tree_;
    raxIterator it_;
};

using Keys = std::vector<std::string>;

TEST(RaxIteratorTest, FirstAndLastWalkTheWholeTreeInOrder) {
    // Inserted in reverse order, so the ascending results below cannot come from insertion order.
    Tree t({"b", "ab", "a"});
    EXPECT_EQ(raxEOF(t.it()), RAX_ITER_FLAG_EOF);
    EXPECT_EQ(raxNext(t.it()), 0);  // not sought yet

    ASSERT_EQ(t.seek("^", ""), 1);
    EXPECT_EQ(raxEOF(t.it()), 0);
    EXPECT_EQ(t.run(true), (Keys{"a", "ab", "b"}));
    EXPECT_EQ(t.key(), "b");  // the last element stays readable
    EXPECT_EQ(raxEOF(t.it()), RAX_ITER_FLAG_EOF);
    EXPECT_EQ(raxPrev(t.it()), 0);  // ended until the next seek

    ASSERT_EQ(t.seek("$", ""), 1);
    EXPECT_EQ(t.run(false), (Keys{"b", "ab", "a"}));
    EXPECT_EQ(t.key(), "a");
    EXPECT_EQ(raxSize(t.tree()), 3u);
}

TEST(RaxIteratorTest, StepsChangeDirectionAndCarryValues) {
    Tree t({"a", "ab", "b"});
    ASSERT_EQ(t.seek("^", ""), 1);
    ASSERT_EQ(raxNext(t.it()), 1);
    ASSERT_EQ(raxNext(t.it()), 1);
    EXPECT_EQ(t.key(), "ab");
    EXPECT_EQ(t.it()->data, value(2));
    // Stepping back from "ab" gives "a" at once: after a real step, a turn does not repeat the
    // current element.
    ASSERT_EQ(raxPrev(t.it()), 1);
    EXPECT_EQ(t.key(), "a");
    EXPECT_EQ(t.it()->data, value(1));
    // The first step after a seek returns the sought element, either way.
    ASSERT_EQ(t.seek(">=", "ab"), 1);
    ASSERT_EQ(raxPrev(t.it()), 1);
    EXPECT_EQ(t.key(), "ab");
    ASSERT_EQ(raxPrev(t.it()), 1);
    EXPECT_EQ(t.key(), "a");
}

struct SeekCase {
    Keys keys;
    const char* op;
    std::string ele;
    std::optional<std::string> found;  // nullopt: the iterator is ended
};

// With "foo" and "foobar", "<" from "fooz" finds "foobar", since b is below z at the fourth byte,
// while "<" from "foob" finds only "foo", because "foobar" extends it and so is greater.
const SeekCase kSeeks[] = {
    {{"a", "ab", "b"}, ">=", "ab", "ab"},
    {{"a", "ab", "b"}, ">", "ab", "b"},
    {{"a", "ab", "b"}, "<", "ab", "a"},
    {{"a", "ab", "b"}, "<=", "ab", "ab"},
    {{"a", "ab", "b"}, "=", "ab", "ab"},
    {{"a", "ab", "b"}, "=", "ac", std::nullopt},
    {{"a", "ab", "b"}, ">", "aa", "ab"},
    {{"a", "ab", "b"}, "<", "aa", "a"},
    {{"a", "ab", "b"}, ">", "c", std::nullopt},
    {{"a", "ab", "b"}, "<", "0", std::nullopt},
    {{"a", "ab", "b"}, ">", "", "a"},
    {{"a", "ab", "b"}, "<=", "zzz", "b"},
    {{"foo", "foobar"}, ">", "foob", "foobar"},
    {{"foo", "foobar"}, "<", "fooz", "foobar"},
    {{"foo", "foobar"}, ">", "fo", "foo"},
    {{"foo", "foobar"}, "<", "foob", "foo"},
    {{"foo", "foobar"}, "<", "fo", std::nullopt},
    {{"foo", "foobar"}, "<", "foobaz", "foobar"},
    {{"foo", "foobar"}, ">", "foobaa", "foobar"},
    {{"foo", "foobar"}, ">", "foobar", std::nullopt},
    // The sought key ends inside a compressed node that holds a key: that
    // key is a prefix of it, and the greatest key below it.
    {{"f", "foobar"}, "<", "foo", "f"},
    {{"f", "foobar"}, "<=", "foo", "f"},
    {{"f", "foobar", "a"}, "<", "fo", "f"},
    {{"f", "foobar"}, ">", "foo", "foobar"},
    {{"", "abc"}, "<", "ab", ""},
    {{"\x7f", "\x80"}, ">", "\x7f", "\x80"},
    {{"\x7f", "\x80"}, "<", "\x80", "\x7f"},
    {{"\x7f", "\x80"}, "<", "\x81", "\x80"},
    {{std::string(1, '\0'), "a"}, "<", "a", std::string(1, '\0')},
};

// Bytes outside printable ASCII as \xNN, so that test names stay plain text
// in CTest's log.
void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.op << " \"";
    for (const char ch : std::string_view(c.ele)) {
        // Cast before the tests: where char is signed, a byte such as 0x80 would be negative, and
        // its shifted value would index in front of the hex table.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7f && ch != '\\') {
            *os << ch;
        } else {
            static const char kHex[] = "0123456789abcdef";
            *os << "\\x" << kHex[byte >> 4] << kHex[byte & 15];
        }
    }
    *os << "\"";
}

class RaxSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(RaxSeekTest, SeekFindsTheNearestKeyOnItsSide) {
    const SeekCase& c = GetParam();
    Tree t(c.keys);
    // A seek that finds nothing still returns 1; the ended flag, not the result, says that no key
    // qualified.
    ASSERT_EQ(t.seek(c.op, c.ele), 1);
    if (c.found) {
        EXPECT_EQ(raxEOF(t.it()), 0);
        ASSERT_EQ(t.key(), *c.found);  // current at once
        // Recomputes the value the constructor gave this key, its index plus 1, so a right key
        // with a neighbour's value fails.
        std::uintptr_t v = 1;
        for (const std::string& k : c.keys) {
            if (k == *c.found) {
                EXPECT_EQ(t.it()->data, value(v));
            }
            ++v;
        }
        // The first step returns the sought key itself and does not move past it.
        ASSERT_EQ(raxNext(t.it()), 1);
        EXPECT_EQ(t.key(), *c.found);
    } else {
        EXPECT_EQ(raxEOF(t.it()), RAX_ITER_FLAG_EOF);
        EXPECT_EQ(raxNext(t.it()), 0);
        EXPECT_EQ(errno, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RaxSeekTest, ::testing::ValuesIn(kSeeks));

// Even "^" and "$" succeed here, with the iterator ended, and they ignore the element given.
TEST(RaxIteratorTest, SeekOnAnEmptyTreeEnds) {
    Tree t({});
    for (const char* op : {"^", "$", "=", ">", "<="}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(t.seek(op, "a"), 1);
        EXPECT_EQ(raxEOF(t.it()), RAX_ITER_FLAG_EOF);
        EXPECT_EQ(raxNext(t.it()), 0);
    }
}

// The empty key has no edge bytes, so it sits on the head itself; each direction must return it
// once and then end.
TEST(RaxIteratorTest, EmptyKeyAloneIsFirstAndLast) {
    Tree t({""});
    ASSERT_EQ(t.seek("^", ""), 1);
    EXPECT_EQ(t.run(true), Keys{""});
    ASSERT_EQ(t.seek("$", ""), 1);
    EXPECT_EQ(t.run(false), Keys{""});
}

// An unknown operator fails with errno 0 and leaves no element to step to.
TEST(RaxIteratorTest, UnknownOperatorFailsAndEndsTheIterator) {
    Tree t({"a", "b"});
    ASSERT_EQ(t.seek("^", ""), 1);
    for (const char* op : {"!", "", "?="}) {
        SCOPED_TRACE(op);
        // Set to a nonzero value first, so that reading 0 afterwards proves the seek cleared it.
        errno = EINVAL;
        EXPECT_EQ(t.seek(op, "a"), 0);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(raxNext(t.it()), 0);
        EXPECT_EQ(raxPrev(t.it()), 0);
    }
    // A refused operator does no lasting harm: a valid seek makes the same iterator usable again.
    ASSERT_EQ(t.seek(">", "a"), 1);
    EXPECT_EQ(t.run(true), Keys{"b"});
}

// Seeking relative to the iterator's own current key.
TEST(RaxIteratorTest, SeekFromTheCurrentKey) {
    // The 200-byte keys are too long for the iterator's inline buffer, so the seek below is handed
    // its own allocated key as input.
    const std::string long_a = std::string(200, 'a');
    Tree t({"abc", "abd", long_a, long_a + "b"});
    ASSERT_EQ(t.seek("^", ""), 1);
    std::vector<std::string> seen;
    for (int n = 0; n < 4; ++n) {
        ASSERT_EQ(raxNext(t.it()), 1);
        seen.push_back(t.key());
        // The seek makes the following key current and the next raxNext returns that one, so the
        // loop visits each key once. The fourth seek finds nothing above "abd", which is why the
        // final raxNext gives 0.
        ASSERT_EQ(raxSeek(t.it(), ">", t.it()->key, t.it()->key_len), 1);
    }
    EXPECT_EQ(seen, (Keys{long_a, long_a + "b", "abc", "abd"}));
    EXPECT_EQ(raxNext(t.it()), 0);
}

TEST(RaxIteratorTest, LongKeysComeBackWhole) {
    const std::string stem(150, 'x');
    Keys keys;
    // The suffixes go in as d, c, b, a, so the ascending walk returns indexes 3, 2, 1, 0. The bare
    // stem comes last and, being a prefix of the rest, sorts before them.
    for (char c : std::string("dcba")) keys.push_back(stem + std::string(100, c));
    keys.push_back(stem);
    Tree t(keys);
    ASSERT_EQ(t.seek(">", stem), 1);
    EXPECT_EQ(t.run(true), (Keys{keys[3], keys[2], keys[1], keys[0]}));
    // The key has moved out of the inline buffer into separate storage.
    EXPECT_NE(t.it()->key, t.it()->key_static_string);
    // The stem plus a single b is not stored and sorts below the stem plus a hundred, so the
    // nearest key is the one ending in a's.
    ASSERT_EQ(t.seek("<=", stem + "b"), 1);
    EXPECT_EQ(t.run(false), (Keys{keys[3], stem}));
}

// Paths deeper than the stack's inline room: a key at every depth.
TEST(RaxIteratorTest, DeepPathsIterateBothWays) {
    Keys keys;
    for (int n = 1; n <= 80; ++n) keys.push_back(std::string(n, 'q'));
    Tree t(keys);
    ASSERT_EQ(t.seek("^", ""), 1);
    EXPECT_EQ(t.run(true), keys);
    // Sixty q's and a p sort above 60 q's but below 61, so the walk starts at length 60. Skipping
    // 20 from the back of the 80 keys leaves exactly lengths 60 down to 1.
    ASSERT_EQ(t.seek("<", std::string(60, 'q') + "p"), 1);
    Keys down(keys.rbegin() + 20, keys.rend());
    EXPECT_EQ(t.run(false), down);
}

}  // namespace
