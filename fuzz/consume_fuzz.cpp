// Drives the whole consumer with arbitrary items: id records naming catalogue
// events (or names that are not), occurrences with arbitrary payloads, and
// items of neither kind. Every occurrence with a descriptor is decoded,
// rendered and released, as a host does, and checked on the way:
//  - every write call is a constant text or exactly one of the six
//    conversions with its argument, and a rendering is one JSON object that a
//    real parser accepts;
//  - the allocator fails the allocation the input chooses, and every block it
//    hands out comes back exactly once: at once when a decoder gives up, with
//    free_data otherwise.
//
// Input, read byte by byte until it runs out:
//   byte 0: which allocation fails (1-based over the whole run); 0: none
//   then, per item, an op byte:
//   op % 4 == 0: id record: id byte, name byte (an event of the catalogue, or
//                an unknown name when it is past the end)
//   op % 4 == 1, 2: occurrence: id byte, size byte, then that many payload
//                bytes (fewer when the input ends)
//   op % 4 == 3: an item of neither kind
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "castrelay_catalogue.h"
#include "memory_source.h"
#include "quillmark/buffer/iterator.h"
#include "quillmark/logger.h"
#include "quillmark/plugin.h"

namespace {

[[noreturn]] void fuzz_fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "consume_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

// Hands out blocks, fails the chosen one, and knows which are out.
struct CheckingAllocator {
    size_t fail_at = 0;
    size_t calls = 0;
    std::unordered_set<void*> live;
    Allocator_t allocator{this, &allocate, &deallocate, &cleanup};

    static void* allocate(void* self, size_t size) {
        auto& a = *static_cast<CheckingAllocator*>(self);
        if (++a.calls == a.fail_at) return nullptr;
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block == nullptr) fuzz_fail("host out of memory");
        a.live.insert(block);
        return block;
    }
    static void deallocate(void* self, void* block) {
        auto& a = *static_cast<CheckingAllocator*>(self);
        if (a.live.erase(block) != 1) fuzz_fail("a block came back that was not out");
        std::free(block);
    }
    static void cleanup(void*) { fuzz_fail("the library called cleanup_allocator"); }
};

enum class Conversion { none, u, i, lu, li, g, hhu, bad };

Conversion classify(const char* format) {
    if (std::strchr(format, '%') == nullptr) return Conversion::none;
    static const struct {
        const char* text;
        Conversion conversion;
    } kKnown[] = {{"%u", Conversion::u},   {"%i", Conversion::i}, {"%lu", Conversion::lu},
                  {"%li", Conversion::li}, {"%g", Conversion::g}, {"%hhu", Conversion::hhu}};
    for (const auto& k : kKnown) {
        if (std::strcmp(format, k.text) == 0) return k.conversion;
    }
    return Conversion::bad;
}

// A printf-conforming stream that keeps the rendering, except that "%g" of a
// NaN or an infinity becomes a JSON string, as JSON has no such numbers.
struct CheckingStream {
    std::string text;
    OutputStream_t stream{this, &write, &error, &free_stream};

    static void write(void* self, const char* format, ...) {
        auto& s = *static_cast<CheckingStream*>(self);
        char piece[64];
        va_list args;
        va_start(args, format);
        switch (classify(format)) {
            case Conversion::none:
                s.text += format;
                break;
            case Conversion::u:
                std::snprintf(piece, sizeof piece, "%u", va_arg(args, unsigned));
                s.text += piece;
                break;
            case Conversion::i:
                std::snprintf(piece, sizeof piece, "%i", va_arg(args, int));
                s.text += piece;
                break;
            case Conversion::lu:
                std::snprintf(piece, sizeof piece, "%lu", va_arg(args, unsigned long));
                s.text += piece;
                break;
            case Conversion::li:
                std::snprintf(piece, sizeof piece, "%li", va_arg(args, long));
                s.text += piece;
                break;
            case Conversion::g: {
                const double v = va_arg(args, double);
                if (std::isfinite(v)) {
                    std::snprintf(piece, sizeof piece, "%g", v);
                    s.text += piece;
                } else {
                    s.text += std::isnan(v) ? "\"NaN\"" : v < 0 ? "\"-Infinity\"" : "\"Infinity\"";
                }
                break;
            }
            case Conversion::hhu:
                std::snprintf(piece, sizeof piece, "%hhu",
                              static_cast<unsigned char>(va_arg(args, unsigned)));
                s.text += piece;
                break;
            case Conversion::bad:
                fuzz_fail("write with a format outside the six conversions", format);
        }
        va_end(args);
    }
    static const char* error(void*) { fuzz_fail("the library called the stream's error"); }
    static void free_stream(void*) { fuzz_fail("the library called the stream's free"); }
};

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
    if (size == 0) return 0;
    CheckingAllocator alloc;
    alloc.fail_at = data[0];
    qm_set_logger(&s_quiet);
    MemorySource source(items_from(data + 1, size - 1));
    const IBufferDataSource_t ds = source.source();
    EventIterator_t it{};
    qm_buffer_iterator_create(&ds, &it);
    quillmark_register_events(it.self, it.iterator_type(it.self));
    while (it.advance(it.self)) {
        const ConsumerTraceEvent_t* event = it.event(it.self);
        if (event == nullptr) continue;
        void* record = event->get_data(it.self, &alloc.allocator);
        if (record == nullptr) {
            if (!alloc.live.empty()) fuzz_fail("a decoder that gave up kept blocks", event->name);
            continue;
        }
        CheckingStream out;
        event->to_json(record, &out.stream);
        const auto parsed = nlohmann::json::parse(out.text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) fuzz_fail("rendering is no JSON object", out.text);
        event->free_data(record, &alloc.allocator);
        if (!alloc.live.empty()) fuzz_fail("free_data kept blocks", event->name);
    }
    it.free(it.self);
    qm_set_logger(nullptr);
    if (source.frees() != 1) fuzz_fail("the data source was not freed exactly once");
    return 0;
}
