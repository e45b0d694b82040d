// Drives the whole consumer with arbitrary items: id records naming catalogue
// events (or names that are not), occurrences with arbitrary payloads, and
// items of neither kind. Every occurrence with a descriptor is decoded,
// rendered and released, as a host does.
//
// Input, read byte by byte until it runs out:
//   op % 4 == 0: id record: id byte, name byte (an event of the catalogue, or
//                an unknown name when it is past the end)
//   op % 4 == 1, 2: occurrence: id byte, size byte, then that many payload
//                bytes (fewer when the input ends)
//   op % 4 == 3: an item of neither kind
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "castrelay_catalogue.h"
#include "memory_source.h"
#include "quillmark/buffer/iterator.h"
#include "quillmark/logger.h"
#include "quillmark/plugin.h"

namespace {

void* fuzz_allocate(void*, size_t size) { return std::malloc(size == 0 ? 1 : size); }
void fuzz_deallocate(void*, void* ptr) { std::free(ptr); }
void fuzz_cleanup(void*) {}
const Allocator_t kAllocator = {nullptr, fuzz_allocate, fuzz_deallocate, fuzz_cleanup};

// Formats every piece, as a printf-conforming host would, and keeps nothing.
void stream_write(void*, const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}
const char* stream_error(void*) { return ""; }
void stream_free(void*) {}
const OutputStream_t kStream = {nullptr, stream_write, stream_error, stream_free};

void quiet_log(void*, const LogEntry_t*) {}
void quiet_free(void*) {}
ILogger_t s_quiet = {nullptr, quiet_log, quiet_free};

const char kUnknownName[] = "/castrelay/not_an_event";

std::vector<MemoryItem> items_from(const uint8_t* data, size_t size) {
    std::vector<MemoryItem> items;
    size_t pos = 0;
    auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
    while (pos < size) {
        const uint8_t op = next();
        switch (op % 4) {
            case 0: {
                const uint32_t id = next();
                const size_t which = next();
                const char* name =
                    which < catalogue::kEvents.size() ? catalogue::kEvents[which].name : kUnknownName;
                items.push_back(MemoryItem::Id(id, name));
                break;
            }
            case 1:
            case 2: {
                const uint32_t id = next();
                const size_t length = next();
                std::vector<uint8_t> payload;
                while (payload.size() < length && pos < size) payload.push_back(next());
                items.push_back(MemoryItem::Data(id, op, std::move(payload)));
                break;
            }
            default:
                items.push_back(MemoryItem::Neither());
        }
    }
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm_set_logger(&s_quiet);
    MemorySource source(items_from(data, size));
    const IBufferDataSource_t ds = source.source();
    EventIterator_t it{};
    qm_buffer_iterator_create(&ds, &it);
    quillmark_register_events(it.self, it.iterator_type(it.self));
    while (it.advance(it.self)) {
        const ConsumerTraceEvent_t* event = it.event(it.self);
        if (event == nullptr) continue;
        void* record = event->get_data(it.self, &kAllocator);
        if (record == nullptr) continue;
        event->to_json(record, &kStream);
        event->free_data(record, &kAllocator);
    }
    it.free(it.self);
    qm_set_logger(nullptr);
    return 0;
}
