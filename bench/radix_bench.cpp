// The radix tree that maps event names to descriptors against std::map,
// std::unordered_map and JudySL, on the catalogue's 111 event names and on a
// million random keys: insert, find, full iteration and removal, each in
// nanoseconds per key, and the heap bytes per key once all are in.
//
// Every structure keeps its own copy of the keys. unordered_map's iteration
// is in no particular order; the others go in key order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "heap_counter.h"
#include "rax.h"

#ifdef QM_HAVE_JUDY
#include <Judy.h>
#endif

namespace {

// Both orders hold indices into `keys`, so the strings are stored once and lookups and removals go
// through them in sequences unrelated to insertion.
struct Keys {
    std::vector<std::string> keys;
    std::vector<size_t> find_order;
    std::vector<size_t> remove_order;
};

Keys with_orders(std::vector<std::string> keys) {
    Keys k{std::move(keys), {}, {}};
    // A fixed seed gives the structures under comparison the same orders. The two shuffles draw on
    // from one generator, so searching and removing follow different sequences.
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < k.keys.size(); ++i) k.find_order.push_back(i);
    k.remove_order = k.find_order;
    std::shuffle(k.find_order.begin(), k.find_order.end(), rng);
    std::shuffle(k.remove_order.begin(), k.remove_order.end(), rng);
    return k;
}

// 0: the event names of the catalogue; 1: a million distinct random keys of
// 8 to 24 name-like characters.
const Keys& dataset(int64_t which) {
    static const Keys names = [] {
        // The set drops repeated names and sorts the rest, so this dataset is inserted in key
        // order, unlike the random one, which is shuffled first.
        std::set<std::string> seen;
        for (const qm::bench::ArrayItem& item : qm::bench::trace_items(1000)) {
            if (item.is_id) seen.insert(item.name);
        }
        return with_orders(std::vector<std::string>(seen.begin(), seen.end()));
    }();
    static const Keys random = [] {
        constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_/";
        std::mt19937_64 rng(42);
        std::set<std::string> seen;
        // Counts distinct keys, so a repeated draw just leads to another try.
        while (seen.size() < 1000000) {
            // rng() % 17 is 0 to 16, giving lengths of 8 to 24.
            std::string key(8 + rng() % 17, ' ');
            // Subtracting 1 leaves out the terminating zero, so the draw is among the 38 visible
            // characters.
            for (char& c : key) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
            seen.insert(std::move(key));
        }
        std::vector<std::string> keys(seen.begin(), seen.end());
        std::shuffle(keys.begin(), keys.end(), rng);
        return with_orders(std::move(keys));
    }();
    // Both datasets are built on the first call, whichever is asked for, so even a run on the
    // names alone pays for the million keys, though outside the timed sections.
    return which == 0 ? names : random;
}

// Adding 1 keeps the value for index 0 from being a null pointer.
void* value_of(size_t i) { return reinterpret_cast<void*>(i + 1); }
// The cast only satisfies rax's parameter type; the tree stores its own copy of the key bytes.
unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(s.data()));
}

// Owns its tree through a raw pointer, so an instance must not be copied: both copies would free
// the same tree.
class RaxTree {
  public:
    RaxTree() : tree_(raxNew()) {}
    ~RaxTree() { raxFree(tree_); }
    void insert(const std::string& k, void* v) { raxInsert(tree_, bytes(k), k.size(), v, nullptr); }
    bool find(const std::string& k) { return raxFind(tree_, bytes(k), k.size()) != raxNotFound; }
    size_t iterate() {
        raxIterator it;
        raxStart(&it, tree_);
        // "^" places the iterator at the smallest key, and the first raxNext then returns it.
        // raxStop afterwards releases what the iterator may have allocated.
        raxSeek(&it, "^", nullptr, 0);
        size_t n = 0;
        while (raxNext(&it)) n += it.key_len != 0 ? 1 : 0;
        raxStop(&it);
        return n;
    }
    void remove(const std::string& k) { raxRemove(tree_, bytes(k), k.size(), nullptr); }

  private:
    rax* tree_;
};

template <typename Map>
class StdMap {
  public:
    void insert(const std::string& k, void* v) { map_.emplace(k, v); }
    bool find(const std::string& k) { return map_.find(k) != map_.end(); }
    size_t iterate() {
        size_t n = 0;
        // Looking at the key makes the walk touch each entry's contents, as the rax walk does with
        // key_len. An empty key would not be counted, but the datasets hold none.
        for (const auto& entry : map_) n += entry.first.empty() ? 0 : 1;
        return n;
    }
    void remove(const std::string& k) { map_.erase(k); }

  private:
    Map map_;
};
using OrderedMap = StdMap<std::map<std::string, void*>>;
using HashMap = StdMap<std::unordered_map<std::string, void*>>;

#ifdef QM_HAVE_JUDY
// JudySL takes zero-terminated strings, so keys must not contain a zero byte; the random alphabet
// has none.
class JudyStrings {
  public:
    ~JudyStrings() { JudySLFreeArray(&array_, PJE0); }
    void insert(const std::string& k, void* v) {
        *JudySLIns(&array_, reinterpret_cast<const uint8_t*>(k.c_str()), PJE0) = v;
    }
    bool find(const std::string& k) {
        return JudySLGet(array_, reinterpret_cast<const uint8_t*>(k.c_str()), PJE0) != nullptr;
    }
    size_t iterate() {
        // The walk writes each key it finds into this buffer, which must hold the longest one and
        // its terminator: 25 bytes for a random key of 24 characters. Longer event names have to
        // stay below 64.
        uint8_t index[64] = {0};
        size_t n = 0;
        for (PPvoid_t v = JudySLFirst(array_, index, PJE0); v != nullptr;
             v = JudySLNext(array_, index, PJE0)) {
            ++n;
        }
        return n;
    }
    void remove(const std::string& k) {
        JudySLDel(&array_, reinterpret_cast<const uint8_t*>(k.c_str()), PJE0);
    }

  private:
    Pvoid_t array_ = nullptr;
};
#endif

using Clock = std::chrono::steady_clock;
double ns_since(Clock::time_point t) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

// One benchmark iteration builds, searches, walks and empties the structure
// `rounds` times; the counters are per key and operation.
template <typename Structure>
void BM_Keys(benchmark::State& state) {
    const Keys& k = dataset(state.range(0));
    const size_t n = k.keys.size();
    // Small sets are repeated so that the clock's resolution and overhead matter little: 111 names
    // make 222,000 insertions per iteration, while a million keys go through once.
    const size_t rounds = n < 1000 ? 2000 : 1;
    double insert = 0, find = 0, iterate = 0, remove = 0;
    int64_t heap = 0;
    uint64_t passes = 0;
    for (auto _ : state) {
        for (size_t r = 0; r < rounds; ++r, ++passes) {
            // Taken before the structure exists, so its own fixed allocations are part of the
            // bytes per key.
            const int64_t before = qm::bench::live_heap_bytes();
            {
                Structure s;
                auto t = Clock::now();
                for (size_t i = 0; i < n; ++i) s.insert(k.keys[i], value_of(i));
                insert += ns_since(t);
                // Read while all keys are in and outside the timed stretch. Each round overwrites
                // it, so the counter reports the last round's figure rather than a sum.
                heap = qm::bench::live_heap_bytes() - before;

                t = Clock::now();
                size_t found = 0;
                for (size_t i : k.find_order) found += s.find(k.keys[i]) ? 1 : 0;
                find += ns_since(t);

                t = Clock::now();
                const size_t walked = s.iterate();
                iterate += ns_since(t);
                // Comparing both counts with n checks that nothing was lost and keeps the results
                // in use. The clock is restarted afterwards, so the check is not timed.
                if (found != n || walked != n) state.SkipWithError("keys lost");

                t = Clock::now();
                for (size_t i : k.remove_order) s.remove(k.keys[i]);
                remove += ns_since(t);
            }
        }
    }
    // Divides by keys over all rounds and iterations: with 111 names, 3 × 2000 × 111 = 666,000.
    const double per = static_cast<double>(passes * n);
    state.counters["insert_ns"] = insert / per;
    state.counters["find_ns"] = find / per;
    state.counters["iterate_ns"] = iterate / per;
    state.counters["remove_ns"] = remove / per;
    state.counters["heap_bytes_per_key"] = static_cast<double>(heap) / static_cast<double>(n);
    state.counters["keys"] = static_cast<double>(n);
}

// The count is fixed at three iterations because the figures of interest are the counters, timed
// inside the loop, not the time per iteration, which also includes destroying the structure.
BENCHMARK_TEMPLATE(BM_Keys, RaxTree)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Keys, OrderedMap)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Keys, HashMap)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond);
#ifdef QM_HAVE_JUDY
BENCHMARK_TEMPLATE(BM_Keys, JudyStrings)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
