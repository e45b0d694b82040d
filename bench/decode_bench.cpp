// Decoding every record type through the plug-in's descriptors against a
// plain copy of the same fields, each with the heap and with the converter's
// arena. Every row walks the same occurrences with the same iterator, so the
// row that only iterates is the floor under all the others.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "array_source.h"
#include "bench_support.h"
#include "castrelay.types.h"
#include "castrelay_catalogue.h"
#include "qm-json/engine/event_arena.h"

namespace {

using qm::bench::ArrayItem;
using qm::bench::ArraySource;

// An iterator over the trace that has seen every id once; replay() then
// brings the occurrences round again.
struct Walk {
    // Runs one full pass untimed, so the iterator meets the id records here and later replays hold
    // occurrences alone. The source handed to the iterator carries the address of the `source`
    // member, so a Walk must stay where it was built.
    explicit Walk(std::vector<ArrayItem> items) : source(std::move(items)) {
        const IBufferDataSource_t ds = source.source();
        qm::bench::plugins().create_iterator(&ds, &it);
        qm::bench::plugins().register_all(it.self, it.iterator_type(it.self));
        while (it.advance(it.self)) {
        }
    }
    // The body runs before the members are destroyed, so the iterator is released while its source
    // still exists.
    ~Walk() { it.free(it.self); }

    ArraySource source;
    EventIterator_t it{};
};

// range(0): 0 one occurrence of each event, 1 a generated trace of 1,000.
std::vector<ArrayItem> items_for(int64_t which) {
    const std::vector<ArrayItem>& all = qm::bench::trace_items(1000);
    if (which != 0) return all;
    std::vector<ArrayItem> out;
    std::set<uint32_t> seen;
    for (const ArrayItem& item : all) {
        // Id records are kept without entering `seen`; otherwise announcing id 5 would shut out
        // its first occurrence. With occurrences 5, 7, 5 the first two are kept and the third is
        // dropped.
        if (item.is_id || seen.insert(item.id).second) out.push_back(item);
    }
    return out;
}

const Allocator_t* allocator_for(int64_t which, qm::json::engine::EventArena& arena) {
    return which == 0 ? &qm::bench::kHeapAllocator : arena.allocator();
}

using RawDataFn = void (*)(void* self, const void** data, size_t* size);

RawDataFn raw_data() {
    static RawDataFn fn = [] {
        // RTLD_NOLOAD yields a handle just for a library that is already resident, so plugins()
        // must have run first. Building a Walk sees to that.
        void* handle = ::dlopen(QM_BENCH_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        auto* f = reinterpret_cast<RawDataFn>(::dlsym(handle, "qm_buffer_iterator_get_raw_data"));
        if (f == nullptr) std::abort();
        return f;
    }();
    return fn;
}

size_t width(catalogue::Kind kind) {
    switch (kind) {
        case catalogue::Kind::kU8:
            return 1;
        case catalogue::Kind::kU16:
        case catalogue::Kind::kI16:
            return 2;
        case catalogue::Kind::kU32:
        case catalogue::Kind::kI32:
        case catalogue::Kind::kF32:
            return 4;
        // The remaining scalar kinds take 8 bytes. Records and byte strings must not get here;
        // copy_fields recurses into them instead of asking for a width.
        default:
            return 8;
    }
}

// The plain way: each field's bytes copied to its place, one check per
// field, nothing called per field.
bool copy_fields(const catalogue::Record& record, const uint8_t*& p, const uint8_t* end, char* out,
                 const Allocator_t* a) {
    // A byte string is a 2-byte size followed by that many bytes, so a size of 3 moves p on by 5.
    // The buffer is stored in the record before the remaining length is checked, so a false return
    // can leave an allocation behind, which release_fields then frees.
    if (record.is_bytes()) {
        auto* bytes = reinterpret_cast<CastrelayBytes_t*>(out);
        if (end - p < 2) return false;
        std::memcpy(&bytes->size, p, 2);
        p += 2;
        bytes->data = static_cast<uint8_t*>(a->allocate(a->self, bytes->size));
        if (bytes->data == nullptr || static_cast<size_t>(end - p) < bytes->size) return false;
        std::memcpy(bytes->data, p, bytes->size);
        p += bytes->size;
        return true;
    }
    for (const catalogue::Field& f : record.fields) {
        // p is passed by reference, so after a nested field the loop goes on from the first byte
        // the nested call did not consume.
        if (f.kind == catalogue::Kind::kRecord || f.kind == catalogue::Kind::kBytes) {
            if (!copy_fields(*f.nested, p, end, out + f.offset, a)) return false;
            continue;
        }
        const size_t w = width(f.kind);
        if (static_cast<size_t>(end - p) < w) return false;
        // The payload is packed while the record follows the struct's offsets. A 1-byte field
        // followed by a 4-byte one takes 5 payload bytes, though the second may land at offset 4
        // in the record.
        std::memcpy(out + f.offset, p, w);
        p += w;
    }
    return true;
}

// Frees the byte buffers hanging off a record, nested ones included, but not the record's own
// block, which stays the caller's to free. It relies on unset data pointers being null, so it also
// works after copy_fields stopped halfway.
void release_fields(const catalogue::Record& record, char* data, const Allocator_t* a) {
    if (record.is_bytes()) {
        auto* bytes = reinterpret_cast<CastrelayBytes_t*>(data);
        if (bytes->data != nullptr) a->deallocate(a->self, bytes->data);
        return;
    }
    for (const catalogue::Field& f : record.fields) {
        if (f.nested != nullptr) release_fields(*f.nested, data + f.offset, a);
    }
}

// The record type of each occurrence in replay order, looked up before the
// timed loop.
std::vector<const catalogue::Record*> types_of(Walk& walk) {
    // Entry i belongs to the i-th occurrence of a replay, which holds because replays go through
    // the same array in the same order. An event name missing from the catalogue makes at() throw.
    // The pass ends with the source used up, so callers replay again before iterating.
    std::map<std::string, const catalogue::Record*> by_name;
    for (const catalogue::Event& e : catalogue::kEvents) by_name[e.name] = e.record;
    std::vector<const catalogue::Record*> types;
    walk.source.replay();
    while (walk.it.advance(walk.it.self)) types.push_back(by_name.at(walk.it.event(walk.it.self)->name));
    return types;
}

void BM_IterateOnly(benchmark::State& state) {
    Walk walk(items_for(state.range(0)));
    size_t occurrences = 0;
    for (auto _ : state) {
        walk.source.replay();
        while (walk.it.advance(walk.it.self)) benchmark::DoNotOptimize(walk.it.event(walk.it.self));
        // Counted once per pass rather than per occurrence, to keep the bookkeeping out of the
        // inner loop.
        occurrences += walk.source.occurrences().size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(occurrences));
}
BENCHMARK(BM_IterateOnly)->DenseRange(0, 1);

// range(1): 0 heap, 1 arena.
void BM_DecodeWithDescriptors(benchmark::State& state) {
    Walk walk(items_for(state.range(0)));
    qm::json::engine::EventArena arena;
    const Allocator_t* a = allocator_for(state.range(1), arena);
    size_t occurrences = 0;
    for (auto _ : state) {
        walk.source.replay();
        while (walk.it.advance(walk.it.self)) {
            const ConsumerTraceEvent_t* event = walk.it.event(walk.it.self);
            void* record = event->get_data(walk.it.self, a);
            benchmark::DoNotOptimize(record);
            // Released with the allocator that made it and before the next decode, so the row
            // times allocation and release together and records do not pile up.
            event->free_data(record, a);
        }
        occurrences += walk.source.occurrences().size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(occurrences));
}
// Runs all four pairings: one of each event or the generated trace, each with the heap and with
// the arena.
BENCHMARK(BM_DecodeWithDescriptors)->ArgsProduct({{0, 1}, {0, 1}});

void BM_CopyFieldsByHand(benchmark::State& state) {
    Walk walk(items_for(state.range(0)));
    qm::json::engine::EventArena arena;
    const Allocator_t* a = allocator_for(state.range(1), arena);
    // The raw accessor and the record types are resolved before timing starts, so the loop pays
    // for neither the symbol lookup nor the name lookups.
    const RawDataFn get_raw = raw_data();
    const std::vector<const catalogue::Record*> types = types_of(walk);
    size_t occurrences = 0;
    for (auto _ : state) {
        walk.source.replay();
        for (size_t i = 0; walk.it.advance(walk.it.self); ++i) {
            const catalogue::Record& type = *types[i];
            const void* payload = nullptr;
            size_t size = 0;
            get_raw(walk.it.self, &payload, &size);
            auto* record = static_cast<char*>(a->allocate(a->self, type.size));
            // Needed by release_fields: if copying stops early, the byte fields not yet reached
            // must read as null, or it would free garbage pointers.
            std::memset(record, 0, type.size);
            const auto* p = static_cast<const uint8_t*>(payload);
            const bool ok = copy_fields(type, p, p + size, record, a);
            benchmark::DoNotOptimize(ok);
            release_fields(type, record, a);
            a->deallocate(a->self, record);
        }
        occurrences += walk.source.occurrences().size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(occurrences));
}
BENCHMARK(BM_CopyFieldsByHand)->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
