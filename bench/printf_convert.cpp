// The converter's loop with the plain vsnprintf stream in place of the fast
// one: `printf_convert TRACE` writes the same JSON Lines as `qm-json TRACE`,
// for the end-to-end comparison in the benchmark report.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "bench_support.h"
#include "byte_input.h"
#include "event_writer.h"
#include "mapped_file.h"
#include "printf_stream.h"
#include "trace_data_source.h"
#include "trace_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: printf_convert TRACE\n");
        return 64;
    }
    qm::trace::MappedFile mapped;
    if (!mapped.open(argv[1])) {
        std::fprintf(stderr, "printf_convert: cannot map %s\n", argv[1]);
        return 66;
    }
    qm::trace::MemoryInput input(mapped.data(), mapped.size());
    qm::trace::TraceReader reader(input, argv[1]);
    qm::json::TextBuffer out = qm::json::TextBuffer::to_fd(STDOUT_FILENO);
    qm::json::EventWriter writer(out, qm::json::Format::jsonl);
    if (reader.read_header()) {
        const qm::json::PluginSet& plugins = qm::bench::plugins();
        qm::json::TraceDataSource source(reader);
        const IBufferDataSource_t ds = source.interface();
        EventIterator_t it{};
        plugins.create_iterator(&ds, &it);
        plugins.register_all(it.self, it.iterator_type(it.self));
        qm::bench::PrintfStream stream(out);
        std::unordered_map<const char*, qm::json::EventName> names;
        while (it.advance(it.self)) {
            const char* name = it.event_name(it.self);
            const qm::json::EventName* entry = nullptr;
            if (name != nullptr) {
                auto [found, fresh] = names.try_emplace(name);
                if (fresh) found->second = qm::json::make_event_name(name);
                entry = &found->second;
            }
            const uint64_t timestamp = it.event_timestamp(it.self);
            const ConsumerTraceEvent_t* event = it.event(it.self);
            void* record = event != nullptr ? event->get_data(it.self, &qm::bench::kHeapAllocator) : nullptr;
            if (record != nullptr) {
                writer.begin_event(*entry, timestamp);
                event->to_json(record, stream.stream());
                writer.end_event();
                event->free_data(record, &qm::bench::kHeapAllocator);
            } else {
                const char* reason = entry == nullptr   ? "id never announced"
                                     : event == nullptr ? "no descriptor for this event name"
                                                        : "payload does not decode";
                writer.failed_event(entry, source.current_id(), timestamp, source.current_payload(), reason);
            }
        }
        it.free(it.self);
    }
    out.flush();
    if (reader.fault() != qm::trace::ReadFault::none) {
        std::fprintf(stderr, "printf_convert: %s\n", reader.error().c_str());
        return 65;
    }
    return out.failed() ? 74 : 0;
}
