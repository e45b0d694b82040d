// The random walk from an iterator's position.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rax.h"
#include "rax_check.h"

using rax_check::bytes;
using rax_check::value;

namespace {

class RaxWalkTest : public ::testing::Test {
  protected:
    void build(const std::vector<std::string>& keys) {
        std::uintptr_t v = 1;
        for (const std::string& key : keys) {
            raxInsert(tree, bytes(key), key.size(), value(v), nullptr);
            model[key] = value(v++);
        }
    }
    void SetUp() override {
        std::srand(7);
        tree = raxNew();
        raxStart(&it, tree);
    }
    void TearDown() override {
        raxStop(&it);
        raxFree(tree);
    }
    std::string key() const { return std::string(reinterpret_cast<const char*>(it.key), it.key_len); }
    int seek(const char* op, std::string ele) { return raxSeek(&it, op, bytes(ele), ele.size()); }

    rax* tree = nullptr;
    raxIterator it;
    std::map<std::string, void*> model;
};

TEST_F(RaxWalkTest, EmptyTreeEndsTheIterator) {
    ASSERT_EQ(seek("^", ""), 1);
    errno = EINVAL;
    EXPECT_EQ(raxRandomWalk(&it, 0), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(raxEOF(&it), RAX_ITER_FLAG_EOF);
}

// Each walk lands on a stored key with its value, and leaves the iterator's
// stack and key consistent: stepping on from there follows key order.
TEST_F(RaxWalkTest, WalksLandOnKeysAndKeepThePositionSound) {
    const std::string stem(140, 's');
    build({"a", "ab", "abc", "b", "ba", "", "zzz", stem, stem + "a", stem + "b", std::string(40, 'd')});
    std::set<std::string> reached;
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(seek(n % 2 ? "$" : "^", ""), 1);
        ASSERT_EQ(raxRandomWalk(&it, static_cast<std::size_t>(n % 4)), 1);
        auto found = model.find(key());
        ASSERT_NE(found, model.end()) << key();
        EXPECT_EQ(it.data, found->second);
        reached.insert(key());

        ASSERT_EQ(raxNext(&it), 1);  // the seek's element stands: the walk's
        EXPECT_EQ(key(), found->first);
        auto next = std::next(found);
        if (next == model.end()) {
            EXPECT_EQ(raxNext(&it), 0);
        } else {
            ASSERT_EQ(raxNext(&it), 1);
            EXPECT_EQ(key(), next->first);
        }
    }
    EXPECT_GT(reached.size(), model.size() / 2);  // the walks spread over the tree
}

// With one or two keys the log of the count rounds down to 0: the walk still
// goes at least one key.
TEST_F(RaxWalkTest, SmallTreesWalkWithoutAStepCount) {
    build({"only"});
    for (int keys = 1; keys <= 2; ++keys) {
        SCOPED_TRACE(keys);
        for (int n = 0; n < 20; ++n) {
            ASSERT_EQ(seek("^", ""), 1);
            ASSERT_EQ(raxRandomWalk(&it, 0), 1);
            EXPECT_EQ(model.count(key()), 1u);
        }
        build({"other"});
    }
}

TEST_F(RaxWalkTest, EmptyKeyAloneIsReachedAtOnce) {
    build({""});
    ASSERT_EQ(seek("^", ""), 1);
    ASSERT_EQ(raxRandomWalk(&it, 5), 1);
    EXPECT_EQ(key(), "");
    EXPECT_EQ(it.data, value(1));
}

// An ended iterator's position says nothing about the tree: walk from the head.
TEST_F(RaxWalkTest, EndedIteratorWalksFromTheHead) {
    build({"abc", "abd", "q"});
    ASSERT_EQ(seek(">", "abd"), 1);
    ASSERT_EQ(raxNext(&it), 1);
    ASSERT_EQ(raxNext(&it), 0);
    ASSERT_EQ(raxRandomWalk(&it, 2), 1);
    EXPECT_EQ(model.count(key()), 1u) << key();
    ASSERT_EQ(seek("=", "abx"), 1);
    ASSERT_EQ(raxRandomWalk(&it, 1), 1);
    EXPECT_EQ(model.count(key()), 1u) << key();
}

}  // namespace
