// Random operations on the tree and on an ordered map side by side; every
// result must agree. Seeded, so a failure repeats.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "rax.h"
#include "rax_check.h"

using rax_check::bytes;
using rax_check::value;

namespace {

using Model = std::map<std::string, void*>;

// A random key has a tail of 0 to max_len letters from the alphabet; long_percent of the keys also
// get a stem in front.
struct ModelCase {
    const char* name;
    std::uint32_t seed;
    std::string alphabet;
    std::size_t max_len;
    int long_percent;  // keys over 128 bytes, sharing a long stem
    int operations;
};

// Lengths are given where a literal holds a NUL, which would otherwise end the string. The key
// spaces are small so that operations often hit the same keys: 8 letters up to length 3 make 1 + 8
// + 64 + 512 = 585 keys.
const ModelCase kCases[] = {
    {"nul_and_high_bytes", 1, std::string("ab\0\xff", 4), 5, 0, 50000},
    {"wide_alphabet", 2, "abcdefgh", 3, 0, 40000},
    {"long_keys", 3, std::string("xy\x80", 3), 5, 30, 40000},
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class RaxModelTest : public ::testing::TestWithParam<ModelCase> {
  protected:
    void SetUp() override {
        tree_ = raxNew();
        rng_.seed(GetParam().seed);
        stem_ = std::string(130, 'x');
    }
    void TearDown() override { raxFree(tree_); }

    // Needs n above 0, as it is a divisor; callers that pass the model's size test for an empty
    // model first.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    std::string random_key() {
        const ModelCase& c = GetParam();
        std::string key;
        // Takes 125 to 130 bytes of the stem, so with a tail of up to 5 the keys run from 125 to
        // 135 bytes, on both sides of 128. The varying cut also makes keys end or part inside the
        // run of x.
        if (static_cast<int>(below(100)) < c.long_percent) key = stem_.substr(0, 125 + below(6));
        const std::size_t len = below(c.max_len + 1);
        for (std::size_t k = 0; k < len; ++k) key += c.alphabet[below(c.alphabet.size())];
        return key;
    }

    // About one value in six is null, to tell a key holding null from a missing key.
    void* random_value() { return below(6) == 0 ? nullptr : value(1 + below(1000)); }

    void check_tree() {
        ASSERT_TRUE(rax_check::valid(tree_));
        ASSERT_EQ(tree_->numele, model_.size());
    }

    void insert() {
        std::string key = random_key();
        void* v = random_value();
        auto found = model_.find(key);
        // Outside the range random_value can return, so an untouched old value is recognised.
        void* old = value(0xdead);
        // raxInsert returns 0 both for a replaced value and for a failed allocation. Only errno
        // separates them, so it is cleared first.
        errno = 0;
        const int r = raxInsert(tree_, bytes(key), key.size(), v, &old);
        if (found == model_.end()) {
            ASSERT_EQ(r, 1);
            ASSERT_EQ(old, value(0xdead));
        } else {
            ASSERT_EQ(r, 0);
            ASSERT_EQ(errno, 0);
            ASSERT_EQ(old, found->second);
        }
        // Comes after the checks, because found points at the entry whose old value they compare.
        model_[key] = v;
        check_tree();
    }

    void remove() {
        // Mostly keys that are there, so that the tree also shrinks.
        std::string key = random_key();
        if (!model_.empty() && below(3) > 0) key = std::next(model_.begin(), below(model_.size()))->first;
        auto found = model_.find(key);
        void* old = value(0xdead);
        const int r = raxRemove(tree_, bytes(key), key.size(), &old);
        if (found == model_.end()) {
            ASSERT_EQ(r, 0);
            ASSERT_EQ(old, value(0xdead));
        } else {
            ASSERT_EQ(r, 1);
            ASSERT_EQ(old, found->second);
            model_.erase(found);
        }
        check_tree();
    }

    void find() {
        std::string key = random_key();
        auto found = model_.find(key);
        ASSERT_EQ(raxFind(tree_, bytes(key), key.size()),
                  found == model_.end() ? raxNotFound : found->second);
    }

    // The model's answer to a seek, or nullopt when no key qualifies. std::string orders its
    // characters as unsigned bytes, as the tree does, so the two orders agree on bytes such as
    // 0xff.
    std::optional<Model::iterator> expected_seek(const std::string& op, const std::string& key) {
        auto none = std::optional<Model::iterator>();
        if (model_.empty()) return none;
        if (op == "^") return model_.begin();
        if (op == "$") return std::prev(model_.end());
        if (op == "=") {
            auto f = model_.find(key);
            return f == model_.end() ? none : f;
        }
        if (op == ">=" || op == ">") {
            auto f = op == ">=" ? model_.lower_bound(key) : model_.upper_bound(key);
            return f == model_.end() ? none : f;
        }
        // The bound is the first key too large, so the answer is the one before it, and none when
        // the bound is already the first key. With "a", "ab", "b", "<" from "ab" has its bound at
        // "ab" and gives "a".
        auto f = op == "<=" ? model_.upper_bound(key) : model_.lower_bound(key);
        return f == model_.begin() ? none : std::prev(f);
    }

    static std::string current(const raxIterator& it) {
        return std::string(reinterpret_cast<const char*>(it.key), it.key_len);
    }

    void compare(raxIterator& it, const std::string& at) {
        static const char* const ops[] = {">", ">=", "<", "<=", "=="};
        const char* op = ops[below(5)];
        // One time in four the key is compared with itself, since random keys alone would seldom
        // test equality.
        std::string other = below(4) == 0 ? at : random_key();
        const int c = at.compare(other);
        const std::string o = op;
        const bool expected = o == ">"    ? c > 0
                              : o == ">=" ? c >= 0
                              : o == "<"  ? c < 0
                              : o == "<=" ? c <= 0
                                          : c == 0;
        ASSERT_EQ(raxCompare(&it, op, bytes(other), other.size()), expected ? 1 : 0)
            << "\"" << at << "\" " << op << " \"" << other << "\"";
    }

    // Seeks, checks the landing against the model, then takes up to 7 steps in random directions
    // while a model iterator follows along.
    void seek_and_step() {
        static const char* const ops[] = {"^", "$", "=", ">", ">=", "<", "<="};
        const char* op = ops[below(7)];
        std::string key = random_key();
        if (!model_.empty() && below(2) == 0) key = std::next(model_.begin(), below(model_.size()))->first;
        SCOPED_TRACE(std::string("seek ") + op + " \"" + key + "\"");

        raxIterator it;
        raxStart(&it, tree_);
        ASSERT_EQ(raxSeek(&it, op, bytes(key), key.size()), 1);
        auto pos = expected_seek(op, key);
        if (!pos) {
            ASSERT_EQ(raxEOF(&it), RAX_ITER_FLAG_EOF);
            ASSERT_EQ(raxNext(&it), 0);
            raxStop(&it);
            return;
        }
        ASSERT_EQ(raxEOF(&it), 0);
        ASSERT_EQ(current(it), (*pos)->first);
        ASSERT_EQ(it.data, (*pos)->second);
        // A random walk may land on any key, so the model can only confirm that the key exists
        // with that value. The position is then unknown, hence no stepping afterwards.
        if (below(20) == 0) {
            ASSERT_EQ(raxRandomWalk(&it, below(3)), 1);
            auto found = model_.find(current(it));
            ASSERT_NE(found, model_.end());
            ASSERT_EQ(it.data, found->second);
            raxStop(&it);
            return;
        }

        // The first step returns the sought key whichever way it goes, so the model stays put for
        // that one.
        bool first = true;
        bool ended = false;
        Model::iterator at = *pos;
        const std::size_t steps = below(8);
        for (std::size_t s = 0; s < steps; ++s) {
            const bool forward = below(2) == 0;
            const int r = forward ? raxNext(&it) : raxPrev(&it);
            // Once ended, the model iterator is neither moved nor read, since it may be end().
            // Later steps must then return 0 in both directions, even a turn back towards the
            // keys.
            if (!first && !ended) {
                if (forward) {
                    ++at;
                    ended = at == model_.end();
                } else if (at == model_.begin()) {
                    ended = true;
                } else {
                    --at;
                }
            }
            first = false;
            if (ended) {
                ASSERT_EQ(r, 0);
                ASSERT_EQ(errno, 0);
                continue;
            }
            ASSERT_EQ(r, 1);
            ASSERT_EQ(current(it), at->first);
            ASSERT_EQ(it.data, at->second);
            compare(it, at->first);
        }
        raxStop(&it);
    }

    rax* tree_ = nullptr;
    Model model_;
    std::mt19937 rng_;
    std::string stem_;
};

TEST_P(RaxModelTest, AgreesWithAnOrderedMap) {
    const int operations = GetParam().operations;
    for (int n = 0; n < operations; ++n) {
        // Out of 100 draws, about 35 insert, 25 remove, 15 find and 25 seek, so the tree tends to
        // grow while removals keep merging nodes.
        const std::size_t pick = below(100);
        if (pick < 35) {
            insert();
        } else if (pick < 60) {
            remove();
        } else if (pick < 75) {
            find();
        } else {
            seek_and_step();
        }
        // A failed ASSERT leaves only the helper it is in, so the loop has to look for it and
        // stop; the operation number locates the failure in the seeded sequence.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "at operation " << n;
            return;
        }
    }
    // Empty the tree through removal; it must end as a new one.
    while (!model_.empty()) {
        std::string key = model_.begin()->first;
        ASSERT_EQ(raxRemove(tree_, bytes(key), key.size(), nullptr), 1);
        model_.erase(model_.begin());
        check_tree();
        if (HasFatalFailure()) return;
    }
    // Only the head may remain, which shows that removals gave back every other node.
    EXPECT_EQ(tree_->numnodes, 1u);
}

// Names each test after its case; the names use only letters and underscores, as GoogleTest
// requires of them.
INSTANTIATE_TEST_SUITE_P(Seeds, RaxModelTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
