/*
 * Drives a plug-in iterator over one trace and writes each occurrence as JSON, or counts it into a
 * table when options.stats is set. convert sets up the logger, the data source and the iterator in
 * that order, then loops until advance returns false. Conversion holds what lasts for the whole
 * trace: the writer, the statistics and the work done once per event name. The closing text or the
 * table is written even when the header cannot be read.
 */
#include "converter.h"

#include <fnmatch.h>

#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "event_arena.h"
#include "fast_stream.h"
#include "host_logger.h"
#include "json_text.h"
#include "progress.h"
#include "stats.h"
#include "trace_data_source.h"

namespace qm::json {

namespace {

void* heap_allocate(void*, size_t size) { return std::malloc(size == 0 ? 1 : size); }
void heap_deallocate(void*, void* p) { std::free(p); }
void heap_cleanup(void*) {}
const Allocator_t kHeapAllocator = {nullptr, &heap_allocate, &heap_deallocate, &heap_cleanup};

// What the converter keeps per distinct name pointer.
struct NameEntry {
    EventName name;
    // The filters' verdict, worked out once when the name is first met.
    bool kept = true;
    // Set and read only in statistics mode.
    size_t stats_row = 0;
};

class Conversion {
  public:
    Conversion(const ConvertOptions& options, TextBuffer& out)
        : options_(options), writer_(out, options.format) {}

    // Looks up by address, not by text, so a name has to stay at its address for the whole trace.
    // The returned reference survives later insertions, because unordered_map does not move its
    // elements when it grows.
    NameEntry& entry_for(const char* name) {
        auto [it, fresh] = names_.try_emplace(name);
        if (fresh) {
            NameEntry& e = it->second;
            e.name = make_event_name(name);
            e.kept = matches(name);
            // The JSON form without its quotes keeps the table printable.
            if (options_.stats) e.stats_row = stats_.add_row(e.name.json.substr(1, e.name.json.size() - 2));
        }
        return it->second;
    }

    // Gives each id without a name a row of its own, made at its first occurrence: id 7 is listed
    // as "(unknown id 7)".
    size_t unknown_row(uint32_t id) {
        auto [it, fresh] = unknown_rows_.try_emplace(id);
        if (fresh) it->second = stats_.add_row("(unknown id " + std::to_string(id) + ")");
        return it->second;
    }

    // One matching pattern is enough. With flags 0, a "*" also matches across "/".
    bool matches(const char* name) const {
        if (options_.filters.empty()) return true;
        for (const std::string& glob : options_.filters) {
            if (::fnmatch(glob.c_str(), name, 0) == 0) return true;
        }
        return false;
    }

    // Held by reference, so the caller's options must outlive the conversion.
    const ConvertOptions& options_;
    EventWriter writer_;
    Stats stats_;
    std::unordered_map<const char*, NameEntry> names_;
    std::unordered_map<uint32_t, size_t> unknown_rows_;
};

}  // namespace

ConvertResult convert(const PluginSet& plugins, trace::TraceReader& reader, const std::string& source_name,
                      TextBuffer& out, const ConvertOptions& options) {
    ConvertResult result;
    Conversion conv(options, out);
    // The table is not a JSON document, so statistics mode skips both this and the matching end.
    if (!options.stats) conv.writer_.begin();

    if (reader.read_header()) {
        HostLogger logger(source_name, options.quiet);
        // Set before the iterator is created, so that messages from its creation are caught as
        // well.
        plugins.set_logger(logger.logger());

        // The iterator reads through source, which therefore has to live until it.free below.
        TraceDataSource source(reader);
        const IBufferDataSource_t ds = source.interface();
        EventIterator_t it{};
        plugins.create_iterator(&ds, &it);
        // Only a lack of memory leaves an iterator without state.
        result.no_iterator = it.self == nullptr;
        plugins.register_all(it.self, it.iterator_type(it.self));

        FastStream stream(out);
        EventArena arena;
        Progress progress(options.progress, reader.size_hint());
        while (it.advance(it.self)) {
            // Counted before the filters, so events covers all that was read and written only what
            // passed.
            ++result.events;
            progress.tick(reader.offset(), result.events);
            const char* name = it.event_name(it.self);
            NameEntry* entry = nullptr;
            if (name != nullptr) {
                entry = &conv.entry_for(name);
                if (!entry->kept) continue;
            } else if (!options.filters.empty()) {
                continue;  // a name never announced matches no pattern
            }
            ++result.written;
            const uint64_t timestamp = it.event_timestamp(it.self);
            const ConsumerTraceEvent_t* event = it.event(it.self);

            void* record = nullptr;
            // Also done in statistics mode, where decoding is what tells a failed occurrence from
            // a good one.
            if (event != nullptr) record = event->get_data(it.self, arena.allocator());
            const bool failed = record == nullptr;
            if (failed) ++result.without_data;

            if (options.stats) {
                conv.stats_.count(entry != nullptr ? entry->stats_row : conv.unknown_row(source.current_id()),
                                  timestamp, failed);
            } else if (!failed) {
                conv.writer_.begin_event(entry->name, timestamp);
                // The record's text goes into the same buffer as the writer's, so it has to fall
                // between begin_event and end_event.
                event->to_json(record, stream.stream());
                conv.writer_.end_event();
            } else {
                // Tests run from the earliest cause to the latest: without a name there is no
                // descriptor to look for, and without a descriptor nothing to decode with.
                const char* reason = entry == nullptr   ? "id never announced"
                                     : event == nullptr ? "no descriptor for this event name"
                                                        : "payload does not decode";
                conv.writer_.failed_event(entry != nullptr ? &entry->name : nullptr, source.current_id(),
                                          timestamp, source.current_payload(), reason);
            }
            // Returned to the same arena it was drawn from, before the next advance.
            if (record != nullptr) event->free_data(record, arena.allocator());
        }
        progress.finish();
        it.free(it.self);
        // Detached before logger goes out of scope, or the plug-ins would keep a dangling pointer.
        plugins.set_logger(nullptr);
        logger.finish();
    }

    if (options.stats) {
        conv.stats_.write(out);
    } else {
        conv.writer_.end();
    }
    // advance returns false at a fault as well as at the end, so only the reader can tell which it
    // was.
    result.fault = reader.fault();
    result.error = reader.error();
    return result;
}

}  // namespace qm::json
