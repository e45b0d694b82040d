// Walking a million occurrences held in memory: the plug-in's iterator
// (advance and the three accessors a host calls) against a plain loop over
// the same array that looks the name up by id and reads the same fields.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "array_source.h"
#include "bench_support.h"

namespace {

using qm::bench::ArrayItem;
using qm::bench::ArraySource;

constexpr uint64_t kOccurrences = 1000000;

void BM_IteratorAdvanceAndAccessors(benchmark::State& state) {
    ArraySource source(qm::bench::trace_items(kOccurrences));
    const IBufferDataSource_t ds = source.source();
    EventIterator_t it{};
    qm::bench::plugins().create_iterator(&ds, &it);
    qm::bench::plugins().register_all(it.self, it.iterator_type(it.self));
    // One untimed pass shows the iterator the id records; the timed replays below leave them out.
    while (it.advance(it.self)) {
    }
    uint64_t sum = 0;
    for (auto _ : state) {
        source.replay();
        while (it.advance(it.self)) {
            // Summing the timestamps and passing the other results to DoNotOptimize keeps the
            // compiler from dropping the calls being measured.
            sum += it.event_timestamp(it.self);
            benchmark::DoNotOptimize(it.event_name(it.self));
            benchmark::DoNotOptimize(it.event(it.self));
        }
    }
    benchmark::DoNotOptimize(sum);
    it.free(it.self);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * source.occurrences().size()));
}
BENCHMARK(BM_IteratorAdvanceAndAccessors)->Unit(benchmark::kMillisecond);

void BM_PlainLoopOverTheArray(benchmark::State& state) {
    const std::vector<ArrayItem>& items = qm::bench::trace_items(kOccurrences);
    // A table indexed directly by id stands in for the iterator's name lookup. The pointers are
    // borrowed from trace_items, whose storage lasts as long as the process.
    std::vector<const char*> names;
    std::vector<ArrayItem> occurrences;
    for (const ArrayItem& item : items) {
        if (item.is_id) {
            // Grows just far enough for the id: an empty table meeting id 7 becomes 8 entries,
            // with 0 to 6 null until announced.
            if (names.size() <= item.id) names.resize(item.id + 1);
            names[item.id] = item.name;
        } else {
            occurrences.push_back(item);
        }
    }
    uint64_t sum = 0;
    for (auto _ : state) {
        for (const ArrayItem& item : occurrences) {
            sum += item.timestamp;
            // The bounds check belongs to the measured work: an occurrence whose id lies beyond
            // the table yields null instead of reading past its end.
            benchmark::DoNotOptimize(item.id < names.size() ? names[item.id] : nullptr);
            benchmark::DoNotOptimize(item.data);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * occurrences.size()));
}
BENCHMARK(BM_PlainLoopOverTheArray)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
