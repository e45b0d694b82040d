/*
 * Builds the inputs the benchmarks share on first use and keeps them in function-local statics, so
 * later calls cost a lookup. Trace bytes are generated once per event count, and both the item
 * array and the decoded events are read back from those bytes; decoding also goes through the
 * loaded plug-in. References handed out stay valid when another count is added, because std::map
 * does not move its nodes. A plug-in that does not load or a header that does not read aborts the
 * process.
 */
#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "castrelay-tracegen/scenario.h"
#include "castrelay-tracegen/trace_builder.h"
#include "qm-json/engine/trace_data_source.h"
#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"
#include "trace_file/trace_writer.h"

namespace qm::bench {

namespace {
// malloc(0) may return null, which a caller would take for a failed allocation, so a request for 0
// bytes asks for 1.
void* heap_allocate(void*, size_t size) { return std::malloc(size == 0 ? 1 : size); }
void heap_deallocate(void*, void* p) { std::free(p); }
void heap_cleanup(void*) {}
}  // namespace

const Allocator_t kHeapAllocator = {nullptr, &heap_allocate, &heap_deallocate, &heap_cleanup};

const std::vector<uint8_t>& generated_trace(uint64_t events) {
    static std::map<uint64_t, std::vector<uint8_t>> traces;
    auto [it, fresh] = traces.try_emplace(events);
    if (fresh) {
        trace::TraceWriter writer;
        writer.write_header();
        castrelay::tracegen::TraceBuilder builder(writer);
        castrelay::tracegen::write_scenario(builder, events, 1);
        it->second = writer.bytes();
    }
    return it->second;
}

const json::engine::PluginSet& plugins() {
    // Held by a pointer that is not deleted, so descriptors taken from the set stay usable until
    // the process ends.
    static json::engine::PluginSet* set = [] {
        auto* p = new json::engine::PluginSet;
        if (!p->load(QM_BENCH_PLUGIN)) {
            std::fprintf(stderr, "%s\n", p->error().c_str());
            std::abort();
        }
        return p;
    }();
    return *set;
}

const std::vector<ArrayItem>& trace_items(uint64_t events) {
    static std::map<uint64_t, std::vector<ArrayItem>> all;
    static std::map<uint64_t, std::vector<std::string>> names;
    auto [found, fresh] = all.try_emplace(events);
    if (!fresh) return found->second;
    const std::vector<uint8_t>& bytes = generated_trace(events);
    trace::MemoryInput input(bytes.data(), bytes.size());
    trace::TraceReader reader(input, "bench");
    if (!reader.read_header()) std::abort();
    std::vector<std::string>& kept = names[events];
    // The items keep c_str() pointers, and a short string holds its characters inside the string
    // object, so a regrown vector would leave those pointers dangling. Room is reserved once, and
    // an id record beyond it aborts.
    kept.reserve(4096);
    trace::Record r;
    while (reader.next(r) == trace::ReadStatus::record) {
        if (r.kind == trace::RecordKind::id) {
            if (kept.size() == kept.capacity()) std::abort();  // names must not move
            kept.emplace_back(r.name);
            found->second.push_back({true, r.id, 0, kept.back().c_str(), nullptr, 0});
        } else {
            found->second.push_back({false, r.id, r.timestamp, nullptr, r.payload.data(), r.payload.size()});
        }
    }
    return found->second;
}

const std::vector<DecodedEvent>& decoded_events(uint64_t events) {
    static std::map<uint64_t, std::vector<DecodedEvent>> decoded;
    auto [found, fresh] = decoded.try_emplace(events);
    if (!fresh) return found->second;
    const std::vector<uint8_t>& bytes = generated_trace(events);
    trace::MemoryInput input(bytes.data(), bytes.size());
    trace::TraceReader reader(input, "bench");
    if (!reader.read_header()) std::abort();
    json::engine::TraceDataSource source(reader);
    const IBufferDataSource_t ds = source.interface();
    EventIterator_t it{};
    plugins().create_iterator(&ds, &it);
    plugins().register_all(it.self, it.iterator_type(it.self));
    while (it.advance(it.self)) {
        const ConsumerTraceEvent_t* event = it.event(it.self);
        if (event == nullptr) continue;
        void* record = event->get_data(it.self, &kHeapAllocator);
        // The descriptor and record are kept past the iterator's release below, so neither may
        // depend on the iterator.
        if (record != nullptr) found->second.push_back({event, record});
    }
    it.free(it.self);
    return found->second;
}

}  // namespace qm::bench
