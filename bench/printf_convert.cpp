// The converter's loop with the plain vsnprintf stream in place of the fast
// one: `printf_convert TRACE` writes the same JSON Lines as `qm-json TRACE`,
// for the end-to-end comparison in the benchmark report.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "bench_support.h"
#include "printf_stream.h"
#include "qm-json/engine/trace_data_source.h"
#include "qm-json/formats/jsonl/json_sink.h"
#include "trace_file/byte_input.h"
#include "trace_file/mapped_file.h"
#include "trace_file/trace_reader.h"

// Exit status tells the stages apart: 64 for wrong usage, 66 for a file that cannot be mapped, 65
// for a fault while reading the trace, 74 for failed output, and 0 otherwise.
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
    // Reads straight from the mapping, so `mapped` is declared first and outlives the input and
    // the reader.
    qm::trace::MemoryInput input(mapped.data(), mapped.size());
    qm::trace::TraceReader reader(input, argv[1]);
    qm::json::output::TextBuffer out = qm::json::output::TextBuffer::to_fd(STDOUT_FILENO);
    // The framing as qm-json writes it; only the records' stream differs.
    qm::json::formats::jsonl::JsonSink writer(out, qm::json::formats::jsonl::JsonSink::Framing::lines);
    if (reader.read_header()) {
        const qm::json::engine::PluginSet& plugins = qm::bench::plugins();
        qm::json::engine::TraceDataSource source(reader);
        const IBufferDataSource_t ds = source.interface();
        EventIterator_t it{};
        plugins.create_iterator(&ds, &it);
        plugins.register_all(it.self, it.iterator_type(it.self));
        qm::bench::PrintfStream stream(out);
        // Keyed by the pointer, not the text, so a lookup hashes one address. Equal text at two
        // addresses would merely get two entries. Rehashing does not move the elements, which
        // keeps occ.name valid.
        std::unordered_map<const char*, qm::json::records::EventName> names;
        uint64_t seq = 0;
        while (it.advance(it.self)) {
            const char* name = it.event_name(it.self);
            qm::json::engine::Occurrence occ;
            // Numbers all occurrences, including those that end up undecoded, so a gap cannot
            // arise from a failed decode.
            occ.seq = seq++;
            if (name != nullptr) {
                auto [found, fresh] = names.try_emplace(name);
                if (fresh) {
                    found->second = qm::json::records::make_event_name(name);
                    found->second.slot = writer.add_name(found->second);
                }
                occ.name = &found->second;
            }
            occ.timestamp = it.event_timestamp(it.self);
            // The id and payload are those of the record the source stands on, so they are taken
            // after advance() and before the next one.
            occ.id = source.current_id();
            occ.raw = source.current_payload();
            const ConsumerTraceEvent_t* event = it.event(it.self);
            void* record = event != nullptr ? event->get_data(it.self, &qm::bench::kHeapAllocator) : nullptr;
            if (record != nullptr) {
                // {"name": ..., "timestamp": ..., "data": <record>}
                out.append("{\"name\": ");
                // Relies on a decoded record implying a name, as descriptors are found by event
                // name.
                out.append(occ.name->json);
                out.append(", \"timestamp\": ");
                out.append(std::to_string(occ.timestamp));
                out.append(", \"data\": ");
                event->to_json(record, stream.stream());
                out.append("}\n");
                event->free_data(record, &qm::bench::kHeapAllocator);
            } else {
                // Tested from the earliest cause on: without a name there can be no descriptor,
                // and without a descriptor no decoding was tried.
                writer.undecoded(occ, occ.name == nullptr ? "id never announced"
                                      : event == nullptr  ? "no descriptor for this event name"
                                                          : "payload does not decode");
            }
        }
        it.free(it.self);
    }
    // Flushed before failed() is asked, so an error in writing the last buffered text still
    // counts. Lines produced before a read fault are written out too, and that fault takes
    // precedence over an output failure in the exit status.
    out.flush();
    if (reader.fault() != qm::trace::ReadFault::none) {
        std::fprintf(stderr, "printf_convert: %s\n", reader.error().c_str());
        return 65;
    }
    return out.failed() ? 74 : 0;
}
