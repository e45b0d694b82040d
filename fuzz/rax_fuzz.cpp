// Drives the radix tree with a sequence of operations read from the input and
// runs each on an ordered map too: every result must agree, the node
// invariants must hold whenever the tree is checked, and every heap block
// must be back when the tree is gone. The heap can be told to fail any
// allocation of the next operation; a failed operation must leave the keys
// as they were (removal always succeeds) and a later seek must work again.
// Built twice: with the library's node size and with nodes of 7 bytes, where
// long keys become chains.
//
// Input: byte 0 seeds rand() for the random walk; then per operation an op
// byte, whose value % 8 selects:
//   0, 1 insert: key, value byte (0: a null value)
//   2 remove: key          3 find: key
//   4 seek: operator byte, key, step count byte, then one direction byte per
//           step (even: next, odd: prev)
//   5 random walk: steps byte (0: the walk's own choice)
//   6 arm the heap: the next operation fails its n-th allocation (n from a byte)
//   7 check the whole tree against the map
// A key is a length byte (bit 7: behind a 130-byte stem, so that keys pass
// the iterator's inline 128 bytes; bits 0 to 5: up to 63 more bytes, enough
// for paths deeper than the stack's inline 32 nodes), then those bytes, each
// drawn from {a, b, c, NUL, 0xff}.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

#include "failing_heap.h"
#include "rax.h"
#include "rax_check.h"

namespace {

using Model = std::map<std::string, void*>;

[[noreturn]] void fuzz_fail(const char* what, const std::string& key = "") {
    std::fprintf(stderr, "rax_fuzz: %s (key of %zu bytes)\n", what, key.size());
    std::abort();
}

void expect(bool ok, const char* what, const std::string& key = "") {
    if (!ok) fuzz_fail(what, key);
}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }

    std::string key() {
        static constexpr char kAlphabet[] = {'a', 'b', 'c', '\0', '\xff'};
        const uint8_t head = byte();
        std::string k = (head & 0x80) ? std::string(130, 'x') : std::string();
        for (int n = head & 0x3F; n > 0; --n) k += kAlphabet[byte() % sizeof kAlphabet];
        return k;
    }
};

void* value_of(uint8_t b) { return b == 0 ? nullptr : reinterpret_cast<void*>(uintptr_t{b}); }

std::string key_of(const raxIterator& it) {
    return std::string(reinterpret_cast<const char*>(it.key), it.key_len);
}

class Run {
  public:
    explicit Run(rax* tree) : tree_(tree) {}

    void insert(const std::string& key, void* v) {
        void* old = reinterpret_cast<void*>(0xdead);
        errno = 0;
        const int r = raxInsert(tree_, rax_check::bytes(key), key.size(), v, &old);
        const auto found = model_.find(key);
        if (r == 0 && errno == ENOMEM) {
            expect(failing_heap::failed(), "insert failed without a failed allocation", key);
            expect(old == reinterpret_cast<void*>(0xdead), "failed insert reported an old value", key);
            check_whole();
            return;
        }
        if (found == model_.end()) {
            expect(r == 1 && old == reinterpret_cast<void*>(0xdead), "new key not reported as new", key);
            model_.emplace(key, v);
        } else {
            expect(r == 0 && errno == 0 && old == found->second, "update not reported with its old value",
                   key);
            found->second = v;
        }
    }

    void remove(const std::string& key) {
        void* old = reinterpret_cast<void*>(0xdead);
        const int r = raxRemove(tree_, rax_check::bytes(key), key.size(), &old);
        const auto found = model_.find(key);
        if (found == model_.end()) {
            expect(r == 0 && old == reinterpret_cast<void*>(0xdead), "removed a missing key", key);
        } else {
            expect(r == 1 && old == found->second, "removal lost the key or its value", key);
            model_.erase(found);
        }
        if (failing_heap::failed()) check_whole();
    }

    void find(const std::string& key) {
        void* got = raxFind(tree_, rax_check::bytes(key), key.size());
        const auto found = model_.find(key);
        expect(found == model_.end() ? got == raxNotFound : got == found->second, "find disagrees", key);
    }

    void seek(Input& in) {
        static const char* const kOps[] = {"^", "$", "=", ">", ">=", "<", "<=", "!"};
        const char* op = kOps[in.byte() % 8];
        std::string key = in.key();
        const int steps = in.byte() % 16;
        std::string directions;
        for (int s = 0; s < steps; ++s) directions += (in.byte() & 1) ? 'p' : 'n';

        raxIterator it;
        raxStart(&it, tree_);
        errno = 0;
        int r = raxSeek(&it, op, rax_check::bytes(key), key.size());
        if (op[0] == '!') {
            expect(r == 0 && errno == 0, "unknown operator accepted", key);
            raxStop(&it);
            return;
        }
        if (r == 0) {
            expect(errno == ENOMEM && failing_heap::failed(), "seek failed without running out of memory",
                   key);
            expect(raxNext(&it) == 0 && raxPrev(&it) == 0, "failed seek left a position", key);
            // The failure is over with the next seek.
            failing_heap::fail_at(0);
            r = raxSeek(&it, op, rax_check::bytes(key), key.size());
            expect(r == 1, "seek after a failed one failed", key);
        }
        walk(it, op, key, directions);
        raxStop(&it);
    }

    void random_walk(uint8_t steps) {
        raxIterator it;
        raxStart(&it, tree_);
        std::string none;
        errno = 0;
        if (raxSeek(&it, "^", rax_check::bytes(none), 0) == 1) {
            const int r = raxRandomWalk(&it, steps);
            if (model_.empty()) {
                expect(r == 0, "random walk in an empty tree");
            } else if (r == 0) {
                expect(errno == ENOMEM && failing_heap::failed(), "random walk failed with memory left");
            } else {
                expect(model_.count(key_of(it)) == 1, "random walk stopped on no key", key_of(it));
            }
        }
        raxStop(&it);
    }

    void check_whole() {
        expect(static_cast<bool>(rax_check::valid(tree_)), "node invariants broken");
        expect(tree_->numele == model_.size(), "element count disagrees");
        expect(rax_check::contents(tree_) == model_, "contents disagree");
    }

  private:
    // The model's answer to a seek: the element, or end() for none.
    Model::const_iterator sought(const char* op, const std::string& key) const {
        switch (op[0]) {
            case '^':
                return model_.begin();
            case '$':
                return model_.empty() ? model_.end() : std::prev(model_.end());
            case '=':
                return model_.find(key);
            case '>':
                return op[1] == '=' ? model_.lower_bound(key) : model_.upper_bound(key);
            default: {
                const auto above = op[1] == '=' ? model_.upper_bound(key) : model_.lower_bound(key);
                return above == model_.begin() ? model_.end() : std::prev(above);
            }
        }
    }

    // The first step gives the sought element in either direction; later ones
    // move. Once an end is reached both directions give 0 until a new seek.
    void walk(raxIterator& it, const char* op, const std::string& key, const std::string& directions) {
        auto pos = sought(op, key);
        bool ended = pos == model_.end();
        bool first = true;
        for (char d : directions) {
            if (!ended && !first) {
                if (d == 'n') {
                    ended = ++pos == model_.end();
                } else if (pos == model_.begin()) {
                    ended = true;
                } else {
                    --pos;
                }
            }
            first = false;
            errno = 0;
            const int r = d == 'n' ? raxNext(&it) : raxPrev(&it);
            if (r == 0 && errno == ENOMEM) {
                expect(failing_heap::failed(), "step failed with memory left", key);
                return;  // the position is gone until the next seek
            }
            if (ended) {
                expect(r == 0 && errno == 0, "step past the end", key);
                continue;
            }
            expect(r == 1, "step ended early", key);
            expect(key_of(it) == pos->first, "step reached another key", key_of(it));
            expect(it.data == pos->second, "step gave another value", key_of(it));
        }
    }

    rax* tree_;
    Model model_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    std::srand(in.byte());
    const auto live_before = failing_heap::live_blocks();
    failing_heap::fail_at(0);
    rax* tree = raxNew();
    if (tree == nullptr) fuzz_fail("no tree");
    {
        Run run(tree);
        while (in.more()) {
            const uint8_t op = in.byte();
            switch (op % 8) {
                case 0:
                case 1: {
                    std::string key = in.key();
                    run.insert(key, value_of(in.byte()));
                    break;
                }
                case 2:
                    run.remove(in.key());
                    break;
                case 3:
                    run.find(in.key());
                    break;
                case 4:
                    run.seek(in);
                    break;
                case 5:
                    run.random_walk(in.byte() % 8);
                    break;
                case 6:
                    failing_heap::fail_at(1 + in.byte() % 32);
                    continue;  // armed for the next operation only
                default:
                    run.check_whole();
            }
            failing_heap::fail_at(0);  // disarmed, and the failure forgotten
        }
        run.check_whole();
    }
    raxFree(tree);
    expect(failing_heap::live_blocks() == live_before, "blocks leaked");
    return 0;
}
